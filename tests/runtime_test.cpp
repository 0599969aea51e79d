/*
 * Drives the child-process wrapper and the coroutine runtime from the test thread through
 * rt::block_on, which runs a task and hands back its result. Commands are built with chained
 * setters, started, read through their pipes and waited on for an exit status whose text is
 * checked; the line reader and UTF-8 helpers are checked alongside. The runtime tests spawn
 * detached lockers on one AsyncMutex, poll shared atomics until they finish, check that
 * run_blocking leaves the calling thread, and check that nested blocking aborts in builds with
 * thread checks.
 */
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/child_process.hpp"
#include "base/utf8.hpp"

using namespace quillet;
using namespace std::chrono_literals;

namespace {

// Wraps a script in /bin/sh -c and returns the Command unstarted, so each test can still set its
// streams and variables before start.
Command sh(const std::string& script) {
  Command c("/bin/sh");
  c.arg("-c").arg(script);
  return c;
}

// Parameters, not captures: a coroutine's frame keeps its parameters alive, while a
// lambda's captures die with the temporary closure.
rt::Task<void> locker(rt::AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& max_inside,
                      std::atomic<int>& done) {
  // The guard lives to the end of the coroutine, so the lock stays held across the timer wait
  // below.
  auto g = co_await m.lock();
  // inside counts the lockers holding the lock at once; max_inside keeps the highest count seen,
  // which stays 1 only if no two ever overlap.
  int now = ++inside;
  max_inside = std::max(max_inside.load(), now);
  // Held across a wait, as the export registry does.
  asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
  co_await t.async_wait(rt::use_nothrow);
  --inside;
  ++done;
}

void spawn_locker(rt::AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& max_inside,
                  std::atomic<int>& done) {
  // Detached: the task holds references to the caller's counters and mutex, so those must outlive
  // every spawned task.
  rt::spawn(locker(m, inside, max_inside, done));
}

}  // namespace

TEST(ChildProcess, ReadsBothStreamsAtOnceAndReportsTheExit) {
  // More than a pipe's worth on each stream: reading one after the other would deadlock.
  auto r = rt::block_on([]() -> rt::Task<std::tuple<std::size_t, std::size_t, std::string>> {
    auto child = sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3")
                     .std_out(Stdio::Piped)
                     .std_err(Stdio::Piped)
                     .start();
    using namespace asio::experimental::awaitable_operators;
    // The && operator awaits both reads together, each draining its own pipe, so neither write in
    // the child stalls on a full pipe.
    auto [out, err] = co_await (read_to_end(*child->stdout_pipe) && read_to_end(*child->stderr_pipe));
    auto st = co_await child->wait();
    co_return std::make_tuple(out.bytes.size(), err.bytes.size(), st->to_string());
  }());
  EXPECT_EQ(std::get<0>(r), 300000u);
  EXPECT_EQ(std::get<1>(r), 300000u);
  EXPECT_EQ(std::get<2>(r), "exit status: 3");
}

TEST(ChildProcess, ACommandsVariablesReplaceTheApplicationsOwn) {
  ::setenv("QUILLET_TEST_KEPT", "kept", 1);
  ::setenv("QUILLET_TEST_SET", "old", 1);
  auto out = rt::block_on([]() -> rt::Task<std::string> {
    // The child inherits QUILLET_TEST_KEPT unchanged, sees the command's value for
    // QUILLET_TEST_SET instead of the process's, and gets QUILLET_TEST_NEW whole even though its
    // value holds "=".
    auto child = sh("printf '%s %s %s' \"$QUILLET_TEST_KEPT\" \"$QUILLET_TEST_SET\" \"$QUILLET_TEST_NEW\"")
                     .env("QUILLET_TEST_SET", "new")
                     .env("QUILLET_TEST_NEW", "a=b")
                     .std_out(Stdio::Piped)
                     .start();
    auto text = co_await read_to_end(*child->stdout_pipe);
    co_await child->wait();
    co_return std::string(text.bytes.begin(), text.bytes.end());
  }());
  EXPECT_EQ(out, "kept new a=b");
  ::unsetenv("QUILLET_TEST_KEPT");
  ::unsetenv("QUILLET_TEST_SET");
}

TEST(ChildProcess, SignalsAndStartFailures) {
  auto text = rt::block_on([]() -> rt::Task<std::string> {
    // The kill is sent right after start, so the sleep never ends on its own and the status comes
    // from the signal.
    auto child = sh("sleep 5").start();
    (void)child->send_kill();
    auto st = co_await child->wait();
    co_return st->to_string();
  }());
  EXPECT_EQ(text, "signal: 9 (SIGKILL)");
  // A path with no file behind it fails at start, and the error's text carries the operating
  // system's message with its code.
  auto missing = Command("/nonexistent/tool").start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(display_app_error(missing.error()), "No such file or directory (os error 2)");
}

// The names the exit texts give signals, where glibc's own differ or are missing.
TEST(ChildProcess, ExitTextsNameTheSignal) {
  EXPECT_EQ(ExitStatus{SIGABRT}.to_string(), "signal: 6 (SIGABRT)");
  EXPECT_EQ(ExitStatus{SIGIO}.to_string(), "signal: 29 (SIGIO)");
  EXPECT_EQ(ExitStatus{SIGSTKFLT}.to_string(), "signal: 16");
  EXPECT_EQ(ExitStatus{SIGPWR}.to_string(), "signal: 30");
  // Real-time signals get only their number, which is read from SIGRTMIN rather than written out.
  EXPECT_EQ(ExitStatus{SIGRTMIN}.to_string(), "signal: " + std::to_string(SIGRTMIN));
}

TEST(ChildProcess, KilledWhenReleasedUnwaited) {
  pid_t pid;
  {
    // kill_if_released makes dropping the handle end the child, and the 30-second sleep keeps it
    // alive until then.
    auto child = sh("sleep 30").kill_if_released(true).start();
    pid = child->id();
    // Signal 0 delivers nothing and only checks that the pid names a process the test may signal.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Reaped by the release: the pid no longer names a process of ours.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, WritingToAClosedPipeFailsInsteadOfKillingUs) {
  auto ec = rt::block_on([]() -> rt::Task<std::error_code> {
    // The child closes its standard input and stays a moment, so the pipe's read end is gone
    // before any write.
    auto child = sh("exec 0<&-; sleep 0.2").std_in(Stdio::Piped).start();
    // Waiting first makes sure the child has exited and no reader remains when the write starts.
    co_await child->wait();
    std::string data(1 << 20, 'x');
    auto [e, n] = co_await asio::async_write(*child->stdin_pipe, asio::buffer(data), rt::use_nothrow);
    (void)n;
    co_return e;
  }());
  EXPECT_EQ(ec, asio::error::broken_pipe);
}

TEST(ChildProcess, LinesAndTextHelpers) {
  auto lines = rt::block_on([]() -> rt::Task<std::vector<std::string>> {
    auto child = sh("printf 'a=1\\r\\nb=2\\n\\nlast'").std_out(Stdio::Piped).start();
    LineReader reader(std::move(*child->stdout_pipe));
    std::vector<std::string> out;
    while (auto l = co_await reader.next_line()) out.push_back(*l);
    co_await child->wait();
    co_return out;
  }());
  // Both line endings are stripped, the empty line stays as an empty string, and the unterminated
  // tail still comes out as a line; next_line then returns nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=2", "", "last"}));
  // Each of the two invalid bytes becomes its own three-byte replacement, while the cut-short
  // sequence on the next line becomes a single one.
  EXPECT_EQ(utf8_lossy("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
  // Besides ASCII whitespace, the ideographic space and the no-break space are trimmed at both
  // ends, while the inner space stays.
  EXPECT_EQ(trim_unicode("\u3000 \t text here \n\u00a0"), "text here");
  EXPECT_EQ(trim_unicode(" \n\t "), "");
}

TEST(Runtime, AsyncMutexSerialisesTasksAndBlockingWorkRunsOffTheWorkers) {
  rt::AsyncMutex m;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  // Twenty lockers are spawned before anything waits, so they contend for the mutex on the
  // runtime's workers.
  for (int k = 0; k < 20; ++k) spawn_locker(m, inside, max_inside, done);
  auto id = rt::block_on([]() -> rt::Task<std::thread::id> {
    co_return co_await rt::run_blocking([] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(id, std::this_thread::get_id());
  // Polls for up to 500 × 10 ms = 5 s for all twenty lockers to finish.
  for (int k = 0; k < 500 && done < 20; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done, 20);
  // Each locker waited 1 ms while holding the lock, so a count above 1 would mean the mutex let
  // two in at once.
  EXPECT_EQ(max_inside, 1);
  // Free again once the last locker is done.
  auto g = rt::block_on(m.lock());
}

// Waiting on a task from a worker holds a thread the awaited task may need.
TEST(Runtime, BlockingOnATaskFromAWorkerStopsADebugBuild) {
#ifndef QUILLET_THREAD_CHECKS
  GTEST_SKIP() << "the thread checks are made in debug and sanitizer builds only";
#else
  // Threadsafe death tests re-run the test binary for the dying child instead of forking a process
  // that already has runtime threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer task runs on a worker, and its body calls block_on again from there.
  auto nested = []() -> rt::Task<int> { co_return rt::block_on([]() -> rt::Task<int> { co_return 1; }()); };
  EXPECT_DEATH(rt::block_on(nested()), "blocks, but this is a worker thread");
#endif
}
