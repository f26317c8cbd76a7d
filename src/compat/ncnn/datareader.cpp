/*
 * Provides model bytes from a C file stream or a memory block, over a base class that yields
 * nothing. read may deliver fewer bytes than asked, and read_exact repeats it until the request is
 * filled.
 */
#include "datareader.h"

#include <string.h>

namespace ncnn {

DataReader::DataReader() {}
DataReader::~DataReader() {}

int DataReader::scan(const char*, void*) const
{
    return 0;
}

size_t DataReader::read(void*, size_t) const
{
    return 0;
}

size_t DataReader::reference(size_t, const void**) const
{
    return 0;
}

DataReaderFromStdio::DataReaderFromStdio(FILE* _fp) : fp(_fp) {}

int DataReaderFromStdio::scan(const char* format, void* p) const
{
    return fp ? fscanf(fp, format, p) : 0;
}

size_t DataReaderFromStdio::read(void* buf, size_t size) const
{
    return fp ? fread(buf, 1, size, fp) : 0;
}

// The largest size_t stands for no limit, so the caller must ensure the block is long enough.
DataReaderFromMemory::DataReaderFromMemory(const unsigned char*& _mem) : mem(_mem), left((size_t)-1) {}

DataReaderFromMemory::DataReaderFromMemory(const unsigned char*& _mem, size_t size) : mem(_mem), left(size) {}

size_t DataReaderFromMemory::read(void* buf, size_t size) const
{
    if (!mem)
        return 0;
    // With 5 bytes left, a request for 8 copies 5 and the next one returns 0.
    size_t n = size < left ? size : left;
    memcpy(buf, mem, n);
    // mem is a reference, so this moves the caller's own pointer, which must outlive the reader.
    mem += n;
    left -= n;
    return n;
}

size_t DataReaderFromMemory::reference(size_t size, const void** buf) const
{
    // Unlike read, this gives the full size or nothing.
    if (!mem || size > left)
        return 0;
    *buf = mem;
    mem += size;
    left -= size;
    return size;
}

bool read_exact(const DataReader& dr, void* buf, size_t size)
{
    unsigned char* p = (unsigned char*)buf;
    size_t done = 0;
    while (done < size)
    {
        size_t n = dr.read(p + done, size - done);
        // A count above the request is rejected, since adding it would carry done past size.
        if (n == 0 || n > size - done)
            return false;
        done += n;
    }
    return true;
}

} // namespace ncnn
