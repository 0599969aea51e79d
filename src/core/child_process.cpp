/*
 * Starts external programs with chosen standard streams and tracks them until they are reaped.
 * Command::spawn makes the pipes, the argument vector and an errno report pipe before forking, so
 * the child only wires its descriptors and calls exec. spawn returns an error when the program
 * could not start. The Child it returns owns the parent's pipe ends and the pid; wait reaps it
 * once and keeps the status, and the destructor kills or reaps what was never waited on.
 * read_to_end and LineReader read a pipe's output, and the UTF-8 helpers check, repair and trim
 * text.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace quillet {

namespace {

// Only the signals listed here have names. Any other number yields null, and to_string then prints
// the number alone.
const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGIO:
      return "SIGIO";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

struct FdPair {
  int parent = -1, child = -1;
};

}  // namespace

// Runs once per process. With SIGPIPE ignored, writing to a pipe whose child has exited fails with
// EPIPE instead of ending the application.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

// A normal exit gives, e.g., "exit status: 1". Death by signal 9 gives "signal: 9 (SIGKILL)", with
// " (core dumped)" added when the status says so.
std::string ExitStatus::to_string() const {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    int sig = WTERMSIG(raw);
    std::string s = "signal: " + std::to_string(sig);
    if (const char* n = signal_name(sig)) s += std::string(" (") + n + ")";
    if (WCOREDUMP(raw)) s += " (core dumped)";
    return s;
  }
  return "unrecognized wait status: " + std::to_string(raw);
}

Result<Child> Command::spawn() const {
  ignore_sigpipe();
  FdPair pipes[3];
  Stdio modes[3] = {in_, out_, err_};
  auto close_all = [&] {
    for (auto& p : pipes) {
      if (p.parent >= 0) ::close(p.parent);
      if (p.child >= 0) ::close(p.child);
    }
  };
  // Each piped stream gets a close-on-exec pipe, so neither end leaks into other programs. If one
  // pipe fails, every pipe made so far is closed.
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] != Stdio::Piped) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      int e = errno;
      close_all();
      return error_from_errno(e);
    }
    // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
    pipes[fd] = fd == 0 ? FdPair{p[1], p[0]} : FdPair{p[0], p[1]};
  }

  // Everything the child needs is made before the fork: after it, in a process with
  // threads, the child may only make system calls until it runs the program.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A name without a slash is looked up on PATH by execvp; a name with a slash is run as given by
  // execv.
  bool search = program_.find('/') == std::string::npos;
  int report[2];  // the child writes its errno here when the program cannot be run
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return error_from_errno(e);
  }
  // Read before the fork so the child can compare it with its own parent after setting the death
  // signal.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The child dies with the application, even when the application is killed: a
    // re-parented encoder would run on, writing files nobody asked for. The signal comes
    // when the thread that forked ends, and the spawning threads live as long as the process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the application died between fork and prctl, the death signal would never come, so a
    // changed parent makes the child give up at once.
    if (::getppid() != parent) ::_exit(127);
    // Clears the blocked-signal mask and restores SIGPIPE's default action. Both carry through
    // exec, and the parent's settings are not meant for the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int err = 0;
    for (int fd = 0; fd < 3 && err == 0; ++fd) {
      int src = -1;
      if (modes[fd] == Stdio::Piped) {
        src = pipes[fd].child;
      } else if (modes[fd] == Stdio::Null) {
        src = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (src < 0) err = errno;
      }
      // A mode other than Piped or Null leaves src at -1, so the descriptor stays as the
      // application has it.
      if (src < 0) continue;
      // dup2 onto itself would keep the close-on-exec flag.
      if (src == fd ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(src, fd) < 0) err = errno;
    }
    if (err == 0) {
      if (search)
        ::execvp(program_.c_str(), argv.data());
      else
        ::execv(program_.c_str(), argv.data());
      err = errno;
    }
    // Reached only when a descriptor could not be set up or exec failed. The errno goes to the
    // parent, and exit code 127 ends the child.
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  int fork_err = pid < 0 ? errno : 0;
  ::close(report[1]);
  // The parent's copies of the child's ends are closed so that, e.g., the child's stdout pipe
  // reaches end of file when the child exits.
  for (auto& p : pipes) {
    if (p.child >= 0) ::close(p.child);
    p.child = -1;
  }
  int rc = fork_err;
  if (pid > 0) {
    int child_err = 0;
    ssize_t got;
    // The report pipe's write end is close-on-exec, so a successful exec closes it and the read
    // returns 0 bytes. A full int back means the child failed and has already exited, so it is
    // reaped here and its errno becomes the result.
    do {
      got = ::read(report[0], &child_err, sizeof child_err);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_err)) {
      int st;
      ::waitpid(pid, &st, 0);
      rc = child_err;
    }
  }
  ::close(report[0]);
  if (rc != 0) {
    close_all();
    return error_from_errno(rc);
  }
  // From here the Child owns the pid and the parent's pipe ends, each wrapped on rt::io().
  Child child(pid, kill_on_drop_);
  if (pipes[0].parent >= 0) child.stdin_pipe.emplace(rt::io(), pipes[0].parent);
  if (pipes[1].parent >= 0) child.stdout_pipe.emplace(rt::io(), pipes[1].parent);
  if (pipes[2].parent >= 0) child.stderr_pipe.emplace(rt::io(), pipes[2].parent);
  return child;
}

Child::Child(Child&& o) noexcept
    : stdin_pipe(std::move(o.stdin_pipe)),
      stdout_pipe(std::move(o.stdout_pipe)),
      stderr_pipe(std::move(o.stderr_pipe)),
      pid_(std::exchange(o.pid_, -1)),
      kill_on_drop_(o.kill_on_drop_),
      reaped_(o.reaped_),
      status_(o.status_) {
  // A moved-from optional stays engaged, so the source's pipes are reset. Its pid is already -1,
  // so its destructor neither kills nor reaps.
  o.stdin_pipe.reset();
  o.stdout_pipe.reset();
  o.stderr_pipe.reset();
}

Child::~Child() {
  // The pipes close first, so the child sees end of file on stdin and errors when writing its
  // outputs, before any kill or reap.
  stdin_pipe.reset();
  stdout_pipe.reset();
  stderr_pipe.reset();
  if (pid_ < 0 || reaped_) return;
  pid_t pid = pid_;
  // With kill_on_drop_ set, the destructor kills and reaps in place, blocking until the exit is
  // reported.
  if (kill_on_drop_) {
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
    return;
  }
  // Left running: reap it when it ends so it does not stay a zombie.
  std::thread([pid] {
    int st;
    ::waitpid(pid, &st, 0);
  }).detach();
}

// Sends SIGKILL without waiting; a later wait still collects the status. A reaped child is left
// alone because its pid may already belong to another process.
Status Child::start_kill() {
  if (pid_ < 0 || reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0) return error_from_errno(errno);
  return {};
}

rt::Task<Result<ExitStatus>> Child::wait() {
  if (status_) co_return *status_;
  // A pidfd becomes readable when the process ends, so awaiting it parks only this coroutine. The
  // waitpid after it then finds the exit already there.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  int st = 0;
  if (pidfd >= 0) {
    Pipe fd(co_await asio::this_coro::executor, pidfd);
    auto [ec] = co_await fd.async_wait(Pipe::wait_read, rt::use_nothrow);
    (void)ec;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) co_return error_from_errno(errno);
  } else {
    // No pidfd on this kernel: wait on the blocking pool instead.
    pid_t pid = pid_;
    int err = co_await rt::run_blocking([pid, &st]() -> int {
      pid_t r;
      do {
        r = ::waitpid(pid, &st, 0);
      } while (r < 0 && errno == EINTR);
      return r < 0 ? errno : 0;
    });
    if (err != 0) co_return error_from_errno(err);
  }
  // The status is kept, so later calls return it without waiting, and the destructor and
  // start_kill leave the pid alone.
  reaped_ = true;
  status_ = ExitStatus{st};
  co_return *status_;
}

rt::Task<ReadAll> read_to_end(Pipe& pipe) {
  ReadAll out;
  char buf[65536];
  while (true) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), rt::use_nothrow);
    // Bytes delivered with the final read are kept. End of file ends the loop with no error; any
    // other error is recorded beside the bytes read so far.
    out.bytes.append(buf, n);
    if (ec) {
      if (ec != asio::error::eof) out.error = ec;
      break;
    }
  }
  co_return out;
}

rt::Task<std::optional<std::string>> LineReader::next_line() {
  while (true) {
    // scanned_ marks how far buf_ has been searched, so each new read scans only the new bytes.
    // For example, "ab\r\ncd" yields "ab" and then, at end of file, "cd".
    auto nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    scanned_ = buf_.size();
    if (eof_) {
      if (buf_.empty()) co_return std::nullopt;
      std::string line = std::move(buf_);
      buf_.clear();
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    char tmp[8192];
    auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(tmp), rt::use_nothrow);
    buf_.append(tmp, n);
    // Any read error counts as end of input; what is left in buf_ is still returned as lines.
    if (ec) eof_ = true;
  }
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid there.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    unsigned char c1 = b(i + 1);
    // The second-byte limits for E0 and ED exclude overlong forms and the surrogate range.
    bool ok1 = (c == 0xE0)   ? (c1 >= 0xA0 && c1 <= 0xBF)
               : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                             : cont(i + 1);
    if (!ok1) return 0;
    return cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    unsigned char c1 = b(i + 1);
    bool ok1 = (c == 0xF0)   ? (c1 >= 0x90 && c1 <= 0xBF)
               : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                             : cont(i + 1);
    if (!ok1) return 0;
    if (!cont(i + 2)) return 0;
    return cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Bytes of the longest prefix of a broken sequence (one U+FFFD replaces it).
std::size_t utf8_bad_len(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t want = (c >= 0xC2 && c <= 0xDF)   ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 1;
  std::size_t k = 1;
  while (k < want && i + k < s.size()) {
    unsigned char ck = static_cast<unsigned char>(s[i + k]);
    bool ok;
    if (k == 1 && c == 0xE0)
      ok = ck >= 0xA0 && ck <= 0xBF;
    else if (k == 1 && c == 0xED)
      ok = ck >= 0x80 && ck <= 0x9F;
    else if (k == 1 && c == 0xF0)
      ok = ck >= 0x90 && ck <= 0xBF;
    else if (k == 1 && c == 0xF4)
      ok = ck >= 0x80 && ck <= 0x8F;
    else
      ok = (ck & 0xC0) == 0x80;
    if (!ok) break;
    ++k;
  }
  return k;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) {
      // EF BF BD is U+FFFD, written once for each broken run that utf8_bad_len measures.
      out += "\xEF\xBF\xBD";
      i += utf8_bad_len(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string trim_unicode(std::string_view s) {
  // Works on valid UTF-8; code points are decoded only to test for white space.
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t n = utf8_seq_len(s, begin);
    if (n == 0 || !is_unicode_space(decode_at(s, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = utf8_seq_len(s, start);
    // Trimming from the end stops when the last character is broken or does not end exactly at
    // end.
    if (n == 0 || start + n != end || !is_unicode_space(decode_at(s, start, n))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace quillet
