#include "whisper/decode.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/sidecar.hpp"
#include "base/child_process.hpp"
#include "base/fs.hpp"
#include "media/tool_output.hpp"
#include "whisper/events.hpp"

namespace quillet {

namespace {

// The reservation follows the probed duration; beyond four hours the list grows instead.
constexpr double kMaxReservedSamples = 16000.0 * 60 * 60 * 4;

rt::Task<Status> read_samples(Pipe& out, SampleDecoder& decoder, const Channel& channel, Child& child) {
  std::vector<char> buf(DECODE_READ_SIZE, 0);
  while (true) {
    auto [ec, n] = co_await out.async_read_some(asio::buffer(buf), rt::use_nothrow);
    if (n > 0)
      if (auto p = decoder.feed(buf.data(), n)) send_transcribe_event(channel, TranscribeEvent::decoding(*p));
    if (decoder.count() > MAX_AUDIO_SAMPLES) {
      (void)child.send_kill();
      co_return audio_too_long();
    }
    if (ec == asio::error::eof) co_return Status{};
    if (ec) {
      // ffmpeg would block on a pipe nobody reads, and its error output never end.
      (void)child.send_kill();
      co_return error_from_io(ec);
    }
  }
}

}  // namespace

AppError audio_too_long() {
  return AppError::other("This video's audio is longer than the 37 hours that can be transcribed at once.");
}

SampleDecoder::SampleDecoder(double duration_sec) {
  double e = duration_sec * 16000.0;
  expected_ = e >= 1 ? e : 1;  // also when the duration is not a number
  samples_.reserve(static_cast<std::size_t>(std::min(expected_, kMaxReservedSamples)));
  carry_.reserve(4);
}

void SampleDecoder::append(const unsigned char* p, std::size_t n_samples) {
  std::size_t old = samples_.size();
  samples_.resize(old + n_samples);
  // Little-endian IEEE-754 floats, taken as they are.
  std::memcpy(samples_.data() + old, p, n_samples * 4);
}

std::optional<float> SampleDecoder::feed(const char* data, std::size_t n) {
  auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (carry_.empty()) {
    std::size_t whole = n / 4 * 4;
    append(bytes, whole / 4);
    carry_.assign(bytes + whole, bytes + n);
  } else {
    carry_.insert(carry_.end(), bytes, bytes + n);
    std::size_t whole = carry_.size() / 4 * 4;
    append(carry_.data(), whole / 4);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  float p = static_cast<float>(samples_.size()) / static_cast<float>(expected_);
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  if (p - last_sent_ >= 0.01f) {
    last_sent_ = p;
    return p;
  }
  return std::nullopt;
}

std::vector<std::string> decode_arguments(const std::string& path) {
  // aresample pads a late audio start with silence, so word times count from the start
  // of the video rather than from the first audio sample.
  auto a = media::user_file_input(path, media::Tool::Ffmpeg);
  a.insert(a.end(), {"-vn", "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-f", "f32le", "-ac",
                     "1", "-ar", "16000", "-"});
  return a;
}

Result<StartedDecode> start_decode(const std::string& path) {
  if (!regular_file(path)) return AppError::not_found(path);
  auto cmd = ffmpeg_command();
  if (!cmd) return std::move(cmd).error();
  cmd->args(decode_arguments(path)).std_out(Stdio::Piped).std_err(Stdio::Piped).kill_if_released(true);
  auto child = cmd->start();
  if (!child) return std::move(child).error();
  if (!child->stdout_pipe) return AppError::decode("could not open ffmpeg stdout");
  Pipe out = std::move(*child->stdout_pipe);
  auto err = media::stderr_pipe_or_error(child->stderr_pipe);
  if (!err) return std::move(err).error();
  // Room for a few seconds of samples, so ffmpeg goes on decoding while nobody reads yet.
  ::fcntl(out.native_handle(), F_SETPIPE_SZ, 1 << 20);
  media::StderrDrain drain = media::start_stderr_drain(std::move(*err));
  return StartedDecode{std::move(*child), std::move(out), std::move(drain)};
}

rt::Task<Result<std::vector<float>>> finish_decode(StartedDecode decode, double duration_sec, Channel channel,
                                                   CancelHandle cancel) {
  if (!cancel) cancel = std::make_shared<CancelToken>();
  SampleDecoder decoder(duration_sec);
  Status read;
  {
    // Ending ffmpeg ends the read at once, however slowly ffmpeg was writing.
    auto hook = cancel->on_cancel([&child = decode.child] { (void)child.send_kill(); });
    read = co_await read_samples(decode.out, decoder, channel, decode.child);
  }
  if (cancel->cancelled()) co_return AppError::cancelled();
  if (!read) co_return std::move(read).error();

  auto status = co_await decode.child.wait();
  if (!status) co_return std::move(status).error();
  std::string text = media::strict_error_text(co_await decode.drain.text());
  if (!status->success()) {
    if (text.find("matches no streams") != std::string::npos ||
        text.find("does not contain any stream") != std::string::npos)
      co_return AppError::no_audio_track();
    if (text.empty()) co_return AppError::decode("ffmpeg exited with " + status->to_string());
    co_return AppError::decode(std::move(text));
  }
  if (decoder.count() == 0) co_return AppError::no_audio_track();
  send_transcribe_event(channel, TranscribeEvent::decoding(1.0f));
  co_return std::move(decoder.samples());
}

}  // namespace quillet
