#ifndef NCNN_PARAMDICT_H
#define NCNN_PARAMDICT_H

#include <string>

#include "mat.h"

namespace ncnn {

class DataReader;

// Layer parameters by numeric id (0..31). Binary values are raw 32-bit words: a layer reads
// each as the type it expects.
class ParamDict
{
public:
    enum { kMaxParamCount = 32 };

    ParamDict();

    int type(int id) const;
    int get(int id, int def) const;
    float get(int id, float def) const;
    Mat get(int id, const Mat& def) const;
    std::string get(int id, const std::string& def) const;

    void set(int id, int i);
    void set(int id, float f);
    void set(int id, const Mat& v);
    void set(int id, const std::string& s);

    void clear();
    // Reads entries up to the end marker; 0 on success.
    int load_param_bin(const DataReader& dr);

private:
    enum { kNone = 0, kScalar = 1, kArray = 4, kString = 7 };
    struct Entry
    {
        int type;
        union
        {
            int i;
            float f;
        } v;
        Mat array;
        std::string str;
    };
    Entry params[kMaxParamCount];
};

} // namespace ncnn

#endif // NCNN_PARAMDICT_H
