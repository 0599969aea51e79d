#pragma once

// The cancel handle of one long-running call. The dispatcher makes it when the call
// arrives and the call's body reads it at each stage; what the body waits on (a child
// process, say) is woken through `on_cancel`, so a cancel needs no poll to be seen.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quillet {

class CancelToken {
 public:
  bool cancelled() const { return flag_.load(std::memory_order_relaxed); }
  // What the recogniser's abort callback reads.
  const std::atomic<bool>* flag() const { return &flag_; }

  // Sets the flag and runs every waker once. Later cancels change nothing.
  void cancel() {
    std::lock_guard lk(m_);
    if (flag_.exchange(true, std::memory_order_relaxed)) return;
    for (auto& [id, wake] : wakers_) wake();
    wakers_.clear();
  }

  // Unregisters its waker when it goes; a waker never runs after that.
  class Hook {
   public:
    Hook() = default;
    Hook(CancelToken* t, std::uint64_t id) : t_(t), id_(id) {}
    Hook(Hook&& o) noexcept : t_(std::exchange(o.t_, nullptr)), id_(o.id_) {}
    Hook& operator=(Hook&& o) noexcept {
      if (this != &o) {
        release();
        t_ = std::exchange(o.t_, nullptr);
        id_ = o.id_;
      }
      return *this;
    }
    ~Hook() { release(); }
    void release() {
      if (!t_) return;
      std::lock_guard lk(t_->m_);
      t_->wakers_.erase(id_);
      t_ = nullptr;
    }

   private:
    CancelToken* t_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Runs `wake` at the cancel, on the cancelling thread, or at once when already cancelled.
  // It must be short and take no lock of its own.
  [[nodiscard]] Hook on_cancel(std::function<void()> wake) {
    std::lock_guard lk(m_);
    if (cancelled()) {
      wake();
      return {};
    }
    std::uint64_t id = next_++;
    wakers_.emplace(id, std::move(wake));
    return {this, id};
  }

 private:
  std::atomic<bool> flag_{false};
  std::mutex m_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

using CancelHandle = std::shared_ptr<CancelToken>;

}  // namespace quillet
