#include "whisper/recognizer_threads.hpp"

#include <mutex>
#include <vector>

#include "base/runtime.hpp"

namespace quillet {

namespace {

std::mutex idle_mutex;
// Idle threads, the most recently returned last. They live as long as the process.
std::vector<asio::thread_pool*>& idle() {
  static auto* v = new std::vector<asio::thread_pool*>();
  return *v;
}

}  // namespace

RecognizerThread::RecognizerThread() {
  {
    std::lock_guard lk(idle_mutex);
    if (!idle().empty()) {
      thread_ = idle().back();
      idle().pop_back();
      return;
    }
  }
  thread_ = new asio::thread_pool(1);
  rt::name_pool_threads(*thread_, 1, ThreadRole::Blocking);
}

RecognizerThread::~RecognizerThread() {
  std::lock_guard lk(idle_mutex);
  idle().push_back(thread_);
}

}  // namespace quillet
