// The model reader: descrambling, chunking, empty key, missing file.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "logic/ocr/model_key.h"
#include "logic/ocr/my_encrypted_data_reader.h"
#include "test_files.h"

namespace {

using ocr_test::WriteFile;

// Independent scrambler: each key value stands for its position in the permutation.
std::vector<unsigned char> Scramble(const std::vector<unsigned char>& plain,
                                    const std::vector<unsigned>& key) {
  // Looks each key value up backwards: the index i whose table entry equals the value is XORed
  // into one byte, which is then applied to the whole input. XOR undoes itself, so a reader that
  // derives the same byte restores the plain data. An empty key gives 0 and changes nothing.
  unsigned char mix = 0;
  for (unsigned k : key) {
    for (int i = 0; i < 256; ++i) {
      if (kReaderPermutation[i] == k) mix ^= static_cast<unsigned char>(i);
    }
  }
  std::vector<unsigned char> out = plain;
  for (auto& b : out) b ^= mix;
  return out;
}

// The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng() & 0xFF);
  return v;
}

std::vector<unsigned char> ReadAll(const ncnn::DataReader& reader, size_t chunk) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> buf(chunk);
  // A short read does not end the loop, only a return of 0 does. Just the n bytes delivered are
  // appended, since the rest of buf may still hold an earlier chunk.
  size_t n;
  while ((n = reader.read(buf.data(), chunk)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

std::vector<unsigned> ModelKey() { return {std::begin(kModelKey), std::end(kModelKey)}; }

TEST(ModelReader, PermutationHoldsEveryByteOnce) {
  std::vector<int> seen(256, 0);
  // One hit per counter means one position per key value, which the reverse lookup in Scramble
  // relies on.
  for (int i = 0; i < 256; ++i) ++seen[kReaderPermutation[i]];
  for (int v = 0; v < 256; ++v) EXPECT_EQ(seen[v], 1) << "byte value " << v;
  EXPECT_EQ(std::size(kModelKey), 20u);
  for (unsigned k : kModelKey) EXPECT_LT(k, 256u);
}

TEST(ModelReader, AnyChunkingGivesThePlainStream) {
  const std::vector<unsigned char> plain = RandomBytes(10007, 1);
  std::vector<unsigned> key = ModelKey();
  const std::string path = WriteFile("chunks.enc", Scramble(plain, key));
  // A fresh reader per size starts again at the first byte. The 10007 bytes split unevenly: chunks
  // of 3 leave 2 for the last read, chunks of 4096 leave 1815, and 20000 asks for more than the
  // file holds.
  for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(4096), size_t(10007),
                       size_t(20000)}) {
    MyEncryptedDataReader reader(path.c_str(), key);
    EXPECT_EQ(ReadAll(reader, chunk), plain) << "chunk " << chunk;
  }
}

TEST(ModelReader, KeyValuesStandForTheirTablePositions) {
  const std::vector<unsigned char> plain = RandomBytes(64, 2);
  const std::string path = WriteFile("position.enc", plain);
  for (int position : {0, 1, 77, 255}) {
    // The file is stored unscrambled, so a one-value key must show up as an XOR with its position:
    // 0 changes nothing and 255 flips every bit.
    std::vector<unsigned> key{kReaderPermutation[position]};
    MyEncryptedDataReader reader(path.c_str(), key);
    std::vector<unsigned char> got = ReadAll(reader, 64);
    ASSERT_EQ(got.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(got[i], plain[i] ^ position) << "position " << position << " byte " << i;
    }
  }
  // The same value twice cancels out.
  std::vector<unsigned> twice{kReaderPermutation[9], kReaderPermutation[9]};
  MyEncryptedDataReader reader(path.c_str(), twice);
  EXPECT_EQ(ReadAll(reader, 5), plain);
}

TEST(ModelReader, EmptyKeyLeavesBytesAsStored) {
  const std::vector<unsigned char> stored = RandomBytes(333, 3);
  const std::string path = WriteFile("nokey.enc", stored);
  std::vector<unsigned> key;
  MyEncryptedDataReader reader(path.c_str(), key);
  EXPECT_EQ(ReadAll(reader, 100), stored);
}

TEST(ModelReader, ZeroByteReadChangesNothing) {
  const std::vector<unsigned char> plain = RandomBytes(16, 4);
  std::vector<unsigned> key = ModelKey();
  const std::string path = WriteFile("zero.enc", Scramble(plain, key));
  MyEncryptedDataReader reader(path.c_str(), key);
  // Marker bytes show whether a zero-length read writes to the buffer.
  unsigned char buf[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(reader.read(buf, 0), 0u);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[3], 0xDD);
  EXPECT_EQ(ReadAll(reader, 16), plain);  // nothing was consumed
}

TEST(ModelReader, ShortReadAtTheEndReturnsOnlyWhatWasRead) {
  const std::vector<unsigned char> plain = RandomBytes(10, 5);
  std::vector<unsigned> key = ModelKey();
  const std::string path = WriteFile("short.enc", Scramble(plain, key));
  MyEncryptedDataReader reader(path.c_str(), key);
  unsigned char buf[8];
  EXPECT_EQ(reader.read(buf, 8), 8u);
  unsigned char tail[8] = {0};
  // 8 of the 10 bytes are gone, so 2 remain; the zero in tail[2] shows that nothing was written
  // past them.
  EXPECT_EQ(reader.read(tail, 8), 2u);
  EXPECT_EQ(tail[0], plain[8]);
  EXPECT_EQ(tail[1], plain[9]);
  EXPECT_EQ(tail[2], 0);
  EXPECT_EQ(reader.read(tail, 8), 0u);
}

TEST(ModelReader, MissingFileReadsNothing) {
  std::vector<unsigned> key = ModelKey();
  // The path is only built, not created, so the reader is constructed on a file that does not
  // exist.
  const std::string path = (ocr_test::TempDir() / "absent.enc").string();
  MyEncryptedDataReader reader(path.c_str(), key);
  unsigned char buf[4];
  EXPECT_EQ(reader.read(buf, 4), 0u);
  EXPECT_EQ(reader.scan("%d", buf), 0);  // text form is not offered
}

}  // namespace
