#pragma once

// A whole decode, start and finish, for the tests and benchmarks that want samples from a
// file without the probe beside it.

#include <string>
#include <utility>
#include <vector>

#include "whisper/decode.hpp"

namespace quillet {

inline rt::Task<Result<std::vector<float>>> decode_audio(std::string path, double duration_sec,
                                                         Channel channel) {
  auto started = start_decode(path);
  if (!started) co_return std::move(started).error();
  co_return co_await finish_decode(std::move(*started), duration_sec, std::move(channel));
}

}  // namespace quillet
