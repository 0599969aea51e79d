#pragma once

// The one child-process type: programs started by fork and exec, standard streams
// piped on request and read or written from tasks, waited for without blocking a
// worker, killed (SIGKILL) when released unwaited if the command asks for it, and
// killed when the application ends, however it ends.

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace quillet {

using Pipe = asio::posix::stream_descriptor;

enum class Stdio { Null, Inherit, Piped };

// How a child ended; to_string() is the form the error texts quote ("exit status: 1",
// "signal: 9 (SIGKILL)", with " (core dumped)" when a core was written).
struct ExitStatus {
  int raw = 0;  // as waitpid reports it
  bool success() const;
  std::optional<int> code() const;
  std::optional<int> signal() const;
  std::string to_string() const;
};

class Child;

class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}
  Command& arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& a) {
    args_.insert(args_.end(), a.begin(), a.end());
    return *this;
  }
  Command& std_in(Stdio s) { return in_ = s, *this; }
  Command& std_out(Stdio s) { return out_ = s, *this; }
  Command& std_err(Stdio s) { return err_ = s, *this; }
  // The child is killed (SIGKILL) and reaped if its Child is released before it was waited
  // for. Every command the application runs asks for it; without it, wait for the child.
  Command& kill_if_released(bool k) { return kill_if_released_ = k, *this; }
  // The child's environment is the application's with this variable set.
  Command& env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  const std::string& program() const { return program_; }

  // Starts the child; a failure to start is Io.
  Result<Child> start() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  Stdio in_ = Stdio::Null, out_ = Stdio::Inherit, err_ = Stdio::Inherit;
  bool kill_if_released_ = false;
  std::vector<std::pair<std::string, std::string>> env_;
};

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t id() const { return pid_; }
  // The parent's ends of the pipes asked for; take them with std::move.
  std::optional<Pipe> stdin_pipe, stdout_pipe, stderr_pipe;

  // Waits for the child to end without blocking a worker thread.
  rt::Task<Result<ExitStatus>> wait();
  // Sends SIGKILL unless the child has been waited for; wait() then reaps it. Safe from
  // any thread while the Child lives, also while another waits for it: the signal goes
  // through a process descriptor, which never names a later process of the same id.
  Status send_kill();
  bool reaped() const { return reaped_.load(); }

 private:
  friend class Command;
  Child(pid_t pid, bool kill_if_released);
  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 when the kernel has none to give
  bool kill_if_released_ = false;
  std::atomic<bool> reaped_{false};
  std::optional<ExitStatus> status_;
};

// Reads a pipe to its end; the error, if any, that stopped the read.
struct ReadAll {
  std::string bytes;
  std::error_code error;
};
rt::Task<ReadAll> read_to_end(Pipe& pipe);

// Line-by-line reading of a pipe; lines come without their "\n" (and "\r").
class LineReader {
 public:
  explicit LineReader(Pipe pipe) : pipe_(std::move(pipe)) {}
  // The next line, or none at the end of the stream or after a read error.
  rt::Task<std::optional<std::string>> next_line();

 private:
  Pipe pipe_;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// The process ignores SIGPIPE, so a write into a pipe a child has closed fails with
// EPIPE instead of ending the process. Called at start-up and before every child starts.
void ignore_sigpipe();

}  // namespace quillet
