// A stand-in for a test program that ends with exit code 0 whatever it printed: the Wine runner
// must judge it by its GoogleTest lines. Prints its arguments that are not --gtest_ flags, one a
// line.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_", 8) != 0) std::puts(argv[i]);
  }
  return 0;
}
