#include "base/runtime.hpp"

#include <algorithm>
#include <csignal>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace quillet::rt {

namespace {

struct Workers {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;

  Workers() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned k = 0; k < n; ++k)
      threads.emplace_back([this] {
        set_thread_role(ThreadRole::Worker);
        ctx.run();
      });
    // The workers live as long as the process; they are never joined.
    for (auto& t : threads) t.detach();
  }
};

}  // namespace

asio::io_context& io() {
  static Workers* w = new Workers();
  return w->ctx;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = [] {
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    auto* p = new asio::thread_pool(n);
    name_pool_threads(*p, n, ThreadRole::Blocking);
    return p;
  }();
  return *pool;
}

OrderedExecutor& ordered_blocking() {
  static auto* strand = new OrderedExecutor(asio::make_strand(blocking_pool().get_executor()));
  return *strand;
}

void finish_ordered_blocking() {
  std::promise<void> done;
  asio::post(ordered_blocking(), [&done] { done.set_value(); });
  done.get_future().wait();
}

void name_pool_threads([[maybe_unused]] asio::thread_pool& pool, [[maybe_unused]] unsigned n,
                       [[maybe_unused]] ThreadRole role) {
#ifdef QUILLET_THREAD_CHECKS
  // Each job waits until all n have started, so each runs on a thread of its own, and the
  // pool's queue hands out nothing posted later before them.
  auto all = std::make_shared<std::latch>(n);
  for (unsigned k = 0; k < n; ++k)
    asio::post(pool, [all, role] {
      set_thread_role(role);
      all->arrive_and_wait();
    });
#endif
}

void spawn(Task<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
    if (e) std::abort();
  });
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto start = [this](auto handler) {
    std::unique_lock lk(m_);
    if (!locked_) {
      locked_ = true;
      lk.unlock();
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
      return;
    }
    waiters_.push_back(resumer(std::move(handler)));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start), asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Ownership passes straight to the next waiter; the lock stays taken.
  next();
}

}  // namespace quillet::rt
