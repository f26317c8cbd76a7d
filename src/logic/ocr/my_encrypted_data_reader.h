#pragma once
// Reads a scrambled model file and hands the network loaders the plain stream.

#include <cstdio>
#include <map>
#include <vector>

#include "datareader.h"

class MyEncryptedDataReader : public ncnn::DataReader {
 public:
  // path: UTF-8 file-system path; key: the model key, each value below 256.
  MyEncryptedDataReader(const char* path, std::vector<unsigned>& key);
  ~MyEncryptedDataReader() override;
  MyEncryptedDataReader(const MyEncryptedDataReader&) = delete;
  MyEncryptedDataReader& operator=(const MyEncryptedDataReader&) = delete;

  size_t read(void* buf, size_t size) const override;

 private:
  FILE* file = nullptr;
  std::map<int, int> tableIndex;
  std::vector<int> mappedKey;
};
