#include "logic/ocr/my_encrypted_data_reader.h"

#include "logic/ocr/model_key.h"
#include "logic/ocr/utf8_file.h"

MyEncryptedDataReader::MyEncryptedDataReader(const char* path, std::vector<unsigned>& key) {
  for (int i = 0; i < 256; ++i) tableIndex[kReaderPermutation[i]] = i;
  file = OpenUtf8File(path);
  for (unsigned k : key) {
    // A value outside the table maps to position 0, which leaves the bytes alone.
    auto it = tableIndex.find(static_cast<int>(k));
    mappedKey.push_back(it == tableIndex.end() ? 0 : it->second);
  }
}

MyEncryptedDataReader::~MyEncryptedDataReader() {
  if (file) std::fclose(file);
}

size_t MyEncryptedDataReader::read(void* buf, size_t size) const {
  if (!file || size == 0) return 0;
  size_t n = std::fread(buf, 1, size, file);
  if (mappedKey.empty()) return n;
  // The descrambling depends on neither the position nor the chunking: one XOR per byte.
  unsigned char mix = 0;
  for (int v : mappedKey) mix ^= static_cast<unsigned char>(v & 0xFF);
  auto* p = static_cast<unsigned char*>(buf);
  for (size_t i = 0; i < n; ++i) p[i] ^= mix;
  return n;
}
