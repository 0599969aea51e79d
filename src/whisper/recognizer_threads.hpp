#pragma once

// Threads that persist for recogniser runs. The speech library's OpenMP runtime keeps a
// team of compute threads for each thread that calls it: a run on a fresh thread builds a
// fresh team, and once the teams outnumber the cores their barriers sleep instead of
// spinning, which makes every later run slower. A run borrows the most recently returned of
// these threads, so runs one after another always use the same thread and team; runs at the
// same time each get their own.

#include <asio/thread_pool.hpp>

namespace quillet {

class RecognizerThread {
 public:
  // The most recently returned thread, or a new one when all are busy.
  RecognizerThread();
  // Gives the thread back for the next run.
  ~RecognizerThread();
  RecognizerThread(const RecognizerThread&) = delete;
  RecognizerThread& operator=(const RecognizerThread&) = delete;

  asio::thread_pool::executor_type executor() { return thread_->get_executor(); }

 private:
  asio::thread_pool* thread_;
};

}  // namespace quillet
