#pragma once

// SipHash with a chosen number of compression and finalisation rounds; the proxy names
// use SipHash-1-3 with both keys zero, so they stay the same across runs and builds.

#include <cstdint>
#include <string_view>

namespace quillet {

class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds = 1, int d_rounds = 3);
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t v);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  int c_, d_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  int ntail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace quillet
