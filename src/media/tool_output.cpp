/*
 * Runs ffmpeg and ffprobe as children and turns what they print into results. collect_output reads
 * both output streams side by side and then awaits the exit; run_with_progress instead feeds
 * stdout lines to a callback while collecting stderr, killing the child on a callback failure or
 * cancellation. StderrDrain shares a State between a spawned reading task and callers of text(),
 * who wait through an Asio initiation until the task marks the state done. The remaining helpers
 * clean error text, build the argument forms that open a user's file and write MP4, and read the
 * numbers in progress lines.
 */
#include "media/tool_output.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <cctype>
#include <charconv>
#include <functional>
#include <mutex>

#include "base/utf8.hpp"

namespace quillet::media {

using namespace asio::experimental::awaitable_operators;

namespace {

// An absent pipe reads as empty with no error, so a child with only one stream piped still
// completes.
rt::Task<ReadAll> read_optional(std::optional<Pipe>& pipe) {
  if (!pipe) co_return ReadAll{};
  co_return co_await read_to_end(*pipe);
}

}  // namespace

rt::Task<Result<ToolOutput>> collect_output(Child& child) {
  // Both streams are read concurrently: reading one to its end first could stall if the child
  // blocks on a full buffer of the other.
  auto [out, err] = co_await (read_optional(child.stdout_pipe) && read_optional(child.stderr_pipe));
  // The pipes are released before the wait; read errors are checked only after both reads ended,
  // stdout's first.
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();
  if (out.error) co_return error_from_io(out.error);
  if (err.error) co_return error_from_io(err.error);
  auto st = co_await child.wait();
  if (!st) co_return std::move(st).error();
  co_return ToolOutput{*st, std::move(out.bytes), std::move(err.bytes)};
}

// Copies the text up to each " @ 0x" and drops the marker and its hex digits only when at least
// one digit follows and a ']' comes right after; otherwise the scanned part is kept. "[a @ 0x1f]"
// becomes "[a]", "x @ 0xzz" stays.
std::string without_addresses(std::string_view text) {
  // ffmpeg names the component that logs a line with its address: "[mov,mp4 @ 0x5612f49f9540]".
  constexpr std::string_view mark = " @ 0x";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find(mark, i);
    if (at == std::string_view::npos) break;
    std::size_t end = at + mark.size();
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    // end < size guards the index, so an address cut off at the end of the text is kept as is.
    bool address = end > at + mark.size() && end < text.size() && text[end] == ']';
    out.append(text.substr(i, at - i));
    if (!address) out.append(text.substr(at, end - at));
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

std::string lenient_error_text(std::string_view bytes) {
  return trim_unicode(without_addresses(utf8_lossy(bytes)));
}

std::string strict_error_text(std::string_view bytes) {
  // Invalid UTF-8 gives empty text rather than a lossy copy.
  if (!is_valid_utf8(bytes)) return {};
  return trim_unicode(without_addresses(bytes));
}

// Guarded by m: text and done are written once by the drain task, and waiters holds the resumers
// of text() calls made before that.
struct StderrDrain::State {
  std::mutex m;
  bool done = false;
  std::string text;
  std::vector<std::function<void()>> waiters;
};

// A read error and invalid UTF-8 both give empty text, so text() cannot tell them from a silent
// stream.
rt::Task<std::string> drain_stderr(Pipe pipe) {
  auto all = co_await read_to_end(pipe);
  if (all.error || !is_valid_utf8(all.bytes)) co_return std::string();
  co_return std::move(all.bytes);
}

StderrDrain start_stderr_drain(Pipe pipe) {
  auto state = std::make_shared<StderrDrain::State>();
  // The task holds its own reference to the state, so the drain runs to its end even if the
  // StderrDrain goes first.
  rt::spawn([](std::shared_ptr<StderrDrain::State> st, Pipe p) -> rt::Task<void> {
    std::string text = co_await drain_stderr(std::move(p));
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lk(st->m);
      st->text = std::move(text);
      st->done = true;
      // done is set and the waiters are taken in one critical section, then called after
      // unlocking, so no resumer runs with m held and a later text() posts instead of queueing.
      waiters.swap(st->waiters);
    }
    for (auto& w : waiters) w();
  }(state, std::move(pipe)));
  return StderrDrain(state);
}

rt::Task<std::string> StderrDrain::text() {
  // A default-constructed drain has no state and yields empty text at once.
  if (!state_) co_return std::string();
  auto keep = state_;
  // A raw pointer in the lambda: GCC 12 destroys a co_await operand's temporaries twice,
  // and a captured shared_ptr would give up its reference twice.
  State* st = keep.get();
  // Posts the handler when the drain is done, else queues a resumer for the drain task; testing
  // done and queueing under one lock means no completion is missed.
  auto start = [st](auto handler) {
    std::unique_lock lk(st->m);
    auto ex = asio::get_associated_executor(handler);
    if (st->done) {
      lk.unlock();
      asio::post(ex, std::move(handler));
      return;
    }
    st->waiters.push_back(rt::resumer(std::move(handler)));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start), asio::use_awaitable);
  // keep holds the state alive across the suspension; locked again to read text, which the task
  // wrote under the same mutex.
  std::lock_guard lk(st->m);
  co_return st->text;
}

// Moves the pipe out and empties the optional, so the child no longer holds it; an absent pipe
// becomes a Decode error.
Result<Pipe> stderr_pipe_or_error(std::optional<Pipe>& pipe) {
  if (!pipe) return AppError::decode("could not open ffmpeg stderr");
  Pipe p = std::move(*pipe);
  pipe.reset();
  return p;
}

// The same move for the progress stream, with an Other error when it is absent.
Result<Pipe> progress_reader_or_error(std::optional<Pipe>& pipe) {
  if (!pipe) return AppError::other("could not read ffmpeg progress");
  Pipe p = std::move(*pipe);
  pipe.reset();
  return p;
}

std::string file_arg(std::string_view path) {
  // An absolute path can never be read as a protocol; "file:" opens anything else as is.
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "file:" + std::string(path);
}

std::vector<std::string> user_file_input(std::string_view path, Tool tool) {
  // The whitelists come before the input so they apply to it; ffprobe takes the path as its
  // positional input, ffmpeg after -i.
  std::vector<std::string> a = {"-protocol_whitelist", "file", "-format_whitelist", kUserFileFormats};
  if (tool == Tool::Ffmpeg) a.push_back("-i");
  a.push_back(file_arg(path));
  return a;
}

std::vector<std::string> mp4_output(std::string_view path) { return {"-f", "mp4", file_arg(path)}; }

std::vector<std::string> h264_encoder_args(const std::string& bitrate) {
  // No hardware H.264 encoder here: libx264 at the asked bit rate; "veryfast" kept
  // "medium"'s quality at the same rate while running several times faster.
  return {"-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate};
}

namespace {

rt::Task<std::optional<AppError>> read_lines(Pipe pipe,
                                             const std::function<Status(std::string_view)>& on_line,
                                             Child& child) {
  // Lines reach on_line in order until the stream ends or on_line fails.
  LineReader lines(std::move(pipe));
  while (auto line = co_await lines.next_line()) {
    auto st = on_line(*line);
    if (!st) {
      // Stop the tool; its error stream then ends and the collection finishes.
      (void)child.send_kill();
      co_return std::move(st).error();
    }
  }
  co_return std::nullopt;
}

}  // namespace

// GCC 12 pairs Asio's allocation of this coroutine frame with the wrong delete; the
// allocation and release do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Result<ProgressRun>> run_with_progress(Command cmd,
                                                const std::function<Status(std::string_view)>& on_line,
                                                CancelToken* cancel) {
  // stdout carries the progress lines; stderr is collected for the result.
  auto started = cmd.std_out(Stdio::Piped).std_err(Stdio::Piped).start();
  if (!started) co_return std::move(started).error();
  Child& child = *started;
  auto progress_pipe = progress_reader_or_error(child.stdout_pipe);
  if (!progress_pipe) co_return std::move(progress_pipe).error();
  Pipe progress = std::move(*progress_pipe);
  std::optional<AppError> failed;
  ReadAll err;
  {
    // Ending the tool ends both of its streams, so the reads below finish at once.
    CancelToken::Hook hook;
    if (cancel) hook = cancel->on_cancel([&child] { (void)child.send_kill(); });
    // Without a stderr pipe only the progress lines are read and err stays empty.
    if (child.stderr_pipe) {
      std::tie(failed, err) =
          co_await (read_lines(std::move(progress), on_line, child) && read_to_end(*child.stderr_pipe));
    } else {
      failed = co_await read_lines(std::move(progress), on_line, child);
    }
  }
  child.stderr_pipe.reset();
  // Cancellation wins over an on_line failure or a read error, and the child is still awaited
  // before Cancelled is returned.
  if (cancel && cancel->cancelled()) {
    (void)co_await child.wait();
    co_return AppError::cancelled();
  }
  // Then on_line's failure, a stderr read error, and a failed wait, in that order; a nonzero exit
  // is no error here and reaches the caller through status.
  if (failed) co_return std::move(*failed);
  if (err.error) co_return error_from_io(err.error);
  auto status = co_await child.wait();
  if (!status) co_return std::move(status).error();
  co_return ProgressRun{*status, std::move(err.bytes)};
}
#pragma GCC diagnostic pop

std::optional<double> parse_decimal(std::string_view text) {
  // One leading '+' is accepted, which from_chars would reject; a second '+' or a leading space
  // fails, and the whole text must be consumed, so "12.5s" gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> out_time_share(std::string_view line, double total) {
  constexpr std::string_view key = "out_time_us=";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  // out_time_us=5000000 with total 10000000 gives 0.5; negative values clamp to 0 and overshoot to
  // 1, and "N/A" gives none.
  auto value = parse_decimal(trim_unicode(line.substr(key.size())));
  if (!value || !(total > 0)) return std::nullopt;
  double p = *value / total;
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  return p;
}

}  // namespace quillet::media
