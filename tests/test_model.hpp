#pragma once

// Writes a tiny speech model in whisper.cpp's file format with random weights. It loads and
// runs like a real model (every call, callback and time field works) but recognises
// nothing. The vocabulary holds " " as token 220, without which the library aborts.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quillet::testing {

struct TestModelShape {
  std::int32_t n_vocab = 51865;  // multilingual, so every language code is accepted
  std::int32_t n_audio_ctx = 1500;
  std::int32_t n_audio_state = 32;
  std::int32_t n_audio_head = 2;
  std::int32_t n_audio_layer = 1;
  std::int32_t n_text_ctx = 448;
  std::int32_t n_text_state = 32;
  std::int32_t n_text_head = 2;
  std::int32_t n_text_layer = 1;
  std::int32_t n_mels = 80;
  std::uint32_t seed = 7;
};

namespace detail {

class ModelWriter {
 public:
  ModelWriter(std::ofstream& out, std::uint32_t seed) : out_(out), rng_(seed) {}

  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void floats(std::size_t n, float scale, bool half = false) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    if (!half) {
      std::vector<float> v(n);
      for (auto& x : v) x = dist(rng_);
      out_.write(reinterpret_cast<const char*>(v.data()),
                 static_cast<std::streamsize>(v.size() * sizeof(float)));
      return;
    }
    std::vector<std::uint16_t> v(n);
    for (auto& x : v) x = to_half(dist(rng_));
    out_.write(reinterpret_cast<const char*>(v.data()),
               static_cast<std::streamsize>(v.size() * sizeof(std::uint16_t)));
  }
  // One tensor, dimensions in ggml order (fastest first). Weight matrices are f16 (the
  // library's convolution needs that), everything else f32.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, float scale = 0.2f) {
    bool half = ne.size() >= 2 && name.size() > 7 && name.compare(name.size() - 7, 7, ".weight") == 0;
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    std::size_t n = 1;
    for (auto d : ne) {
      i32(d);
      n *= static_cast<std::size_t>(d);
    }
    bytes(name);
    floats(n, scale, half);
  }

  // IEEE half precision for the small normal values written here (flushes tiny ones to 0).
  static std::uint16_t to_half(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xffu) - 127 + 15;
    std::uint32_t mant = x & 0x7fffffu;
    if (exp <= 0) return sign;
    if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    return static_cast<std::uint16_t>(sign | (exp << 10) | (mant >> 13));
  }

 private:
  std::ofstream& out_;
  std::mt19937 rng_;
};

inline void write_block(ModelWriter& w, const std::string& p, std::int32_t s, bool cross) {
  w.tensor(p + "mlp_ln.weight", {s});
  w.tensor(p + "mlp_ln.bias", {s});
  w.tensor(p + "mlp.0.weight", {s, 4 * s});
  w.tensor(p + "mlp.0.bias", {4 * s});
  w.tensor(p + "mlp.2.weight", {4 * s, s});
  w.tensor(p + "mlp.2.bias", {s});
  for (std::string a :
       cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
    w.tensor(p + a + "_ln.weight", {s});
    w.tensor(p + a + "_ln.bias", {s});
    w.tensor(p + a + ".query.weight", {s, s});
    w.tensor(p + a + ".query.bias", {s});
    w.tensor(p + a + ".key.weight", {s, s});
    w.tensor(p + a + ".value.weight", {s, s});
    w.tensor(p + a + ".value.bias", {s});
    w.tensor(p + a + ".out.weight", {s, s});
    w.tensor(p + a + ".out.bias", {s});
  }
}

}  // namespace detail

inline void write_test_model(const std::filesystem::path& path, const TestModelShape& m = {}) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  detail::ModelWriter w(out, m.seed);
  w.u32(0x67676d6c);  // "ggml"
  for (auto v : {m.n_vocab, m.n_audio_ctx, m.n_audio_state, m.n_audio_head, m.n_audio_layer, m.n_text_ctx,
                 m.n_text_state, m.n_text_head, m.n_text_layer, m.n_mels})
    w.i32(v);
  w.i32(1);  // ftype: f16 weight matrices

  // Mel filters.
  w.i32(m.n_mels);
  w.i32(201);
  w.floats(static_cast<std::size_t>(m.n_mels) * 201, 0.05f);

  // The text tokens; the library names the special tokens after them itself.
  const std::int32_t n_text_tokens = 50256;
  w.i32(n_text_tokens);
  for (std::int32_t i = 0; i < n_text_tokens; ++i) {
    std::string tok = i == 220 ? std::string(" ") : " w" + std::to_string(i);
    w.u32(static_cast<std::uint32_t>(tok.size()));
    w.bytes(tok);
  }

  const auto sa = m.n_audio_state, st = m.n_text_state;
  w.tensor("encoder.positional_embedding", {sa, m.n_audio_ctx});
  w.tensor("encoder.conv1.weight", {3, m.n_mels, sa});
  w.tensor("encoder.conv1.bias", {1, sa});
  w.tensor("encoder.conv2.weight", {3, sa, sa});
  w.tensor("encoder.conv2.bias", {1, sa});
  w.tensor("encoder.ln_post.weight", {sa});
  w.tensor("encoder.ln_post.bias", {sa});
  for (std::int32_t i = 0; i < m.n_audio_layer; ++i)
    detail::write_block(w, "encoder.blocks." + std::to_string(i) + ".", sa, false);

  w.tensor("decoder.positional_embedding", {st, m.n_text_ctx});
  w.tensor("decoder.token_embedding.weight", {st, m.n_vocab});
  w.tensor("decoder.ln.weight", {st});
  w.tensor("decoder.ln.bias", {st});
  for (std::int32_t i = 0; i < m.n_text_layer; ++i)
    detail::write_block(w, "decoder.blocks." + std::to_string(i) + ".", st, true);
}

}  // namespace quillet::testing
