/*
 * Lets layer tests write parameters and expected results as short literals. Lists of id and value
 * pairs become a ParamDict, arrays can be added to it, and float results are compared within a
 * tolerance.
 */
#ifndef TESTS_NCNN_LAYER_TEST_UTIL_H
#define TESTS_NCNN_LAYER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "paramdict.h"

namespace ncnn_test {

struct IntParam
{
    int id;
    int v;
};
struct FloatParam
{
    int id;
    float v;
};

inline ncnn::ParamDict params(std::initializer_list<IntParam> ints, std::initializer_list<FloatParam> floats = {})
{
    ncnn::ParamDict pd;
    for (const IntParam& p : ints)
        pd.set(p.id, p.v);
    for (const FloatParam& p : floats)
        pd.set(p.id, p.v);
    return pd;
}

// An int array parameter, stored as the raw words a binary stream would hold.
inline ncnn::Mat intArray(const std::vector<int>& v)
{
    ncnn::Mat m((int)v.size());
    for (size_t i = 0; i < v.size(); i++)
        ((int*)m.data)[i] = v[i];
    return m;
}

// Takes the dictionary by value and returns it, so calls can be nested and the caller's copy keeps
// its entries.
inline ncnn::ParamDict with(ncnn::ParamDict pd, int id, const ncnn::Mat& array)
{
    pd.set(id, array);
    return pd;
}

inline void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol, const std::string& what)
{
    // A length mismatch ends this function, not the calling test, and keeps want[i] within bounds.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

} // namespace ncnn_test

#endif
