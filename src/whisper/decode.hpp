#pragma once

// Decoding a video's first audio track to 16 kHz mono 32-bit float samples with ffmpeg.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc.hpp"
#include "base/cancel.hpp"
#include "base/child_process.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "media/tool_output.hpp"

namespace quillet {

inline constexpr std::size_t DECODE_READ_SIZE = 65536;

// The recogniser counts samples in an int: a little over 37 hours at 16 kHz.
inline constexpr std::size_t MAX_AUDIO_SAMPLES = 2147483647;
inline constexpr double MAX_AUDIO_SEC = MAX_AUDIO_SAMPLES / 16000.0;
AppError audio_too_long();

// Turns the raw output into samples as it arrives: a sample split between two reads is
// carried over, and progress is reported in steps of at least one hundredth.
class SampleDecoder {
 public:
  explicit SampleDecoder(double duration_sec);
  // Appends the whole samples in `data`; the progress to send, if a step was reached.
  std::optional<float> feed(const char* data, std::size_t n);
  std::size_t count() const { return samples_.size(); }
  std::vector<float>& samples() { return samples_; }

 private:
  void append(const unsigned char* p, std::size_t n_samples);
  std::vector<float> samples_;
  std::vector<unsigned char> carry_;
  double expected_ = 1;
  float last_sent_ = 0;
};

// ffmpeg's arguments after the common start.
std::vector<std::string> decode_arguments(const std::string& path);

// ffmpeg started on a video, its output not read yet, so that its start-up can overlap the
// probe. Dropped unfinished, it ends ffmpeg.
struct StartedDecode {
  Child child;
  Pipe out;
  media::StderrDrain drain;
};
Result<StartedDecode> start_decode(const std::string& path);

// Reads a started decode to its end: "decoding" messages on `channel`, then the samples. A
// cancel ends ffmpeg and the decode with Cancelled.
rt::Task<Result<std::vector<float>>> finish_decode(StartedDecode decode, double duration_sec, Channel channel,
                                                   CancelHandle cancel = nullptr);

}  // namespace quillet
