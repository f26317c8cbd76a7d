#ifndef NCNN_DATAREADER_H
#define NCNN_DATAREADER_H

#include <stddef.h>
#include <stdio.h>

namespace ncnn {

// Source of a model stream. Loaders only call read(); the binary forms never scan text.
class DataReader
{
public:
    DataReader();
    virtual ~DataReader();

    // Text scanning; the base reads nothing and returns 0 (no item matched).
    virtual int scan(const char* format, void* p) const;
    // Copies up to size bytes into buf; returns the number of bytes copied, 0 at the end.
    virtual size_t read(void* buf, size_t size) const;
    // Zero-copy access; the base offers none and returns 0.
    virtual size_t reference(size_t size, const void** buf) const;
};

class DataReaderFromStdio : public DataReader
{
public:
    explicit DataReaderFromStdio(FILE* fp);
    int scan(const char* format, void* p) const override;
    size_t read(void* buf, size_t size) const override;

private:
    FILE* fp;
};

// Reads from a memory block; the pointer passed in is advanced as data is consumed.
class DataReaderFromMemory : public DataReader
{
public:
    explicit DataReaderFromMemory(const unsigned char*& mem);
    // Bounded form: never reads past mem + size.
    DataReaderFromMemory(const unsigned char*& mem, size_t size);
    size_t read(void* buf, size_t size) const override;
    size_t reference(size_t size, const void** buf) const override;

private:
    const unsigned char*& mem;
    mutable size_t left;
};

// Reads exactly size bytes, retrying short reads until the reader returns 0; true when all
// bytes arrived.
bool read_exact(const DataReader& dr, void* buf, size_t size);

} // namespace ncnn

#endif // NCNN_DATAREADER_H
