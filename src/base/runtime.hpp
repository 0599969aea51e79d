#pragma once

// The asynchronous runtime: tasks (C++20 coroutines on Asio) run on a few worker threads;
// blocking work (the speech recogniser, file writes of a download) runs on a separate
// pool so it never holds up a worker; `AsyncMutex` suspends a waiting task instead of
// blocking its thread and may be held across waits.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/thread_role.hpp"

namespace quillet::rt {

template <class T = void>
using Task = asio::awaitable<T>;

// Completion token for I/O inside tasks: errors come back as values, never as exceptions.
inline constexpr auto use_nothrow = asio::experimental::as_tuple(asio::use_awaitable);

// The workers' context, started on first use.
asio::io_context& io();
inline asio::io_context::executor_type executor() { return io().get_executor(); }
// The pool for blocking work, started on first use.
asio::thread_pool& blocking_pool();
// Blocking work that keeps the order it was posted in, one piece at a time, on the pool:
// what the window's thread once did in call order (saves, the recent list, removals).
using OrderedExecutor = asio::strand<asio::thread_pool::executor_type>;
OrderedExecutor& ordered_blocking();
// Waits until what was posted to ordered_blocking() so far has run (at exit).
void finish_ordered_blocking();
// Names each of the `n` threads of a new pool `role`, before other work reaches them.
void name_pool_threads(asio::thread_pool& pool, unsigned n, ThreadRole role);

// Starts a task on the workers. An exception escaping a task ends the process: tasks
// report failures as values, so an exception here is a program fault.
void spawn(Task<void> task);

namespace detail {
template <class R>
struct BlockingSlot {
  std::optional<R> value;
};
template <>
struct BlockingSlot<void> {};
}  // namespace detail

// Turns a suspended task's completion handler into a call that resumes it later, on its own
// executor: what a waiting list keeps until the awaited thing happens.
template <class Handler>
std::function<void()> resumer(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared] {
    auto ex = asio::get_associated_executor(*shared);
    asio::post(ex, std::move(*shared));
  };
}

// Runs `f` on the threads of `ex` and resumes the calling task with its result.
template <class Executor, class F>
auto run_blocking_on(Executor ex, F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  detail::BlockingSlot<R> slot;
  auto start = [&slot, &f, &ex](auto handler) {
    asio::post(ex, [&slot, &f, handler = std::move(handler)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
      } else {
        slot.value.emplace(f());
      }
      auto resume = asio::get_associated_executor(handler);
      asio::post(resume, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot.value);
}

// Runs `f` on the blocking pool and resumes the calling task with its result.
template <class F>
auto run_blocking(F f) -> Task<std::invoke_result_t<F>> {
  return run_blocking_on(blocking_pool().get_executor(), std::move(f));
}

// Runs `f` on a thread of its own: for work that may wait on the network for ever, which
// must not hold a thread of the shared pool.
template <class F>
auto run_on_own_thread(F f) -> Task<std::invoke_result_t<F>> {
  asio::thread_pool own(1);
  name_pool_threads(own, 1, ThreadRole::Network);
  co_return co_await run_blocking_on(own.get_executor(), std::move(f));
}

// A lock for tasks: waiting suspends the task; the lock passes to waiters in order.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  Task<Guard> lock();

 private:
  void unlock();
  std::mutex m_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

// Runs a task to completion from a thread outside the runtime and returns its result.
template <class T>
T block_on(Task<T> task) {
  assert_may_block();
  auto fut = asio::co_spawn(executor(), std::move(task), asio::use_future);
  return fut.get();
}

}  // namespace quillet::rt
