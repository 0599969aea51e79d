// Writes the tests' random-weight speech model to the path given: it loads and runs like a
// real model but recognises nothing.

#include <cstdio>

#include "test_model.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model file>\n", argv[0]);
    return 2;
  }
  quillet::testing::write_test_model(argv[1]);
  return 0;
}
