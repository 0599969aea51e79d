#include "base/child_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

namespace {

// glibc's abbreviation after "SIG", as the exit texts have always named signals: SIGIO
// for the one glibc calls POLL, and no name for SIGSTKFLT and SIGPWR.
std::optional<std::string> signal_name(int sig) {
  if (sig == SIGSTKFLT || sig == SIGPWR) return std::nullopt;
  if (sig == SIGIO) return "SIGIO";
  const char* abbrev = ::sigabbrev_np(sig);
  if (!abbrev) return std::nullopt;
  return std::string("SIG") + abbrev;
}

struct FdPair {
  int parent = -1, child = -1;
};

}  // namespace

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

std::string ExitStatus::to_string() const {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    int sig = WTERMSIG(raw);
    std::string s = "signal: " + std::to_string(sig);
    if (auto n = signal_name(sig)) s += " (" + *n + ")";
    if (WCOREDUMP(raw)) s += " (core dumped)";
    return s;
  }
  return "unrecognized wait status: " + std::to_string(raw);
}

Result<Child> Command::start() const {
  ignore_sigpipe();
  FdPair pipes[3];
  Stdio modes[3] = {in_, out_, err_};
  auto close_all = [&] {
    for (auto& p : pipes) {
      if (p.parent >= 0) ::close(p.parent);
      if (p.child >= 0) ::close(p.child);
    }
  };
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
  // The environment with the command's variables in place of the application's own.
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (!env_.empty()) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = std::any_of(env_.begin(), env_.end(), [&](const auto& v) {
        return entry.size() > v.first.size() && entry.starts_with(v.first) && entry[v.first.size()] == '=';
      });
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : env_) env_text.push_back(name + "=" + value);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** child_env = env_.empty() ? environ : envp.data();
  bool search = program_.find('/') == std::string::npos;
  int report[2];  // the child writes its errno here when the program cannot be run
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return error_from_errno(e);
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The child dies with the application, even when the application is killed: a
    // re-parented encoder would run on, writing files nobody asked for. The signal comes
    // when the thread that forked ends, and the starting threads live as long as the process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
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
      if (src < 0) continue;
      // dup2 onto itself would keep the close-on-exec flag.
      if (src == fd ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(src, fd) < 0) err = errno;
    }
    if (err == 0) {
      if (search)
        ::execvpe(program_.c_str(), argv.data(), child_env);
      else
        ::execve(program_.c_str(), argv.data(), child_env);
      err = errno;
    }
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  int fork_err = pid < 0 ? errno : 0;
  ::close(report[1]);
  for (auto& p : pipes) {
    if (p.child >= 0) ::close(p.child);
    p.child = -1;
  }
  int rc = fork_err;
  if (pid > 0) {
    int child_err = 0;
    ssize_t got;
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
  Child child(pid, kill_if_released_);
  if (pipes[0].parent >= 0) child.stdin_pipe.emplace(rt::io(), pipes[0].parent);
  if (pipes[1].parent >= 0) child.stdout_pipe.emplace(rt::io(), pipes[1].parent);
  if (pipes[2].parent >= 0) child.stderr_pipe.emplace(rt::io(), pipes[2].parent);
  return child;
}

Child::Child(pid_t pid, bool kill_if_released)
    : pid_(pid),
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      kill_if_released_(kill_if_released) {}

Child::Child(Child&& o) noexcept
    : stdin_pipe(std::move(o.stdin_pipe)),
      stdout_pipe(std::move(o.stdout_pipe)),
      stderr_pipe(std::move(o.stderr_pipe)),
      pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      kill_if_released_(o.kill_if_released_),
      reaped_(o.reaped_.load()),
      status_(o.status_) {
  o.stdin_pipe.reset();
  o.stdout_pipe.reset();
  o.stderr_pipe.reset();
}

Child::~Child() {
  stdin_pipe.reset();
  stdout_pipe.reset();
  stderr_pipe.reset();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (pid_ < 0 || reaped_ || !kill_if_released_) return;
  ::kill(pid_, SIGKILL);
  int st;
  ::waitpid(pid_, &st, 0);
}

Status Child::send_kill() {
  if (pid_ < 0 || reaped_) return {};
  if (pidfd_ >= 0) {
    // A child reaped meanwhile answers ESRCH: there is nothing left to end.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
      return error_from_errno(errno);
    return {};
  }
  if (::kill(pid_, SIGKILL) != 0) return error_from_errno(errno);
  return {};
}

rt::Task<Result<ExitStatus>> Child::wait() {
  if (status_) co_return *status_;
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
    auto reap = [pid, &st]() -> int {
      pid_t r;
      do {
        r = ::waitpid(pid, &st, 0);
      } while (r < 0 && errno == EINTR);
      return r < 0 ? errno : 0;
    };
    int err = co_await rt::run_blocking(std::move(reap));
    if (err != 0) co_return error_from_errno(err);
  }
  reaped_ = true;
  status_ = ExitStatus{st};
  co_return *status_;
}

rt::Task<ReadAll> read_to_end(Pipe& pipe) {
  ReadAll out;
  char buf[65536];
  while (true) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), rt::use_nothrow);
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
    if (ec) eof_ = true;
  }
}

}  // namespace quillet
