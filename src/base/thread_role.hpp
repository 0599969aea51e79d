#pragma once

// The kind of thread running the code, named as each thread starts, and the checks at the
// boundaries between kinds: GTK and WebKit are touched only on the main thread, and code
// that blocks never runs on the main thread (the window would freeze) or on a worker
// (every task behind it would wait). A failed check aborts the program. The checks run in
// debug builds and wherever QUILLET_THREAD_CHECKS is set (the sanitizer build); elsewhere
// they and the naming compile to nothing.

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace quillet {

enum class ThreadRole {
  Unnamed,   // a test's own thread, or one the application did not start
  Main,      // the GTK main loop
  Worker,    // the runtime's task workers
  Blocking,  // the blocking pool and the recogniser's threads
  Network,   // a thread of its own for work that may wait on a server for ever
};

inline const char* thread_role_name(ThreadRole role) {
  switch (role) {
    case ThreadRole::Main:
      return "main";
    case ThreadRole::Worker:
      return "worker";
    case ThreadRole::Blocking:
      return "blocking";
    case ThreadRole::Network:
      return "network";
    case ThreadRole::Unnamed:
      break;
  }
  return "unnamed";
}

#if !defined(NDEBUG) && !defined(QUILLET_THREAD_CHECKS)
#define QUILLET_THREAD_CHECKS 1
#endif

#ifndef QUILLET_THREAD_CHECKS

inline void set_thread_role(ThreadRole) {}
inline void assert_on(ThreadRole, std::source_location = std::source_location::current()) {}
inline void assert_may_block(std::source_location = std::source_location::current()) {}

#else

namespace detail {
inline thread_local ThreadRole this_thread_role = ThreadRole::Unnamed;

[[noreturn]] inline void wrong_thread(std::source_location at, const char* wanted) {
  std::fprintf(stderr, "%s:%u: %s: %s, but this is a %s thread\n", at.file_name(),
               static_cast<unsigned>(at.line()), at.function_name(), wanted,
               thread_role_name(this_thread_role));
  std::abort();
}
}  // namespace detail

inline void set_thread_role(ThreadRole role) { detail::this_thread_role = role; }

// The caller runs only on a thread of `role`.
inline void assert_on(ThreadRole role, std::source_location at = std::source_location::current()) {
  if (detail::this_thread_role == role) return;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "must run on the %s thread", thread_role_name(role));
  detail::wrong_thread(at, wanted);
}

// The caller blocks (on the disk, a child, a server or a long computation).
inline void assert_may_block(std::source_location at = std::source_location::current()) {
  ThreadRole r = detail::this_thread_role;
  if (r == ThreadRole::Main || r == ThreadRole::Worker) detail::wrong_thread(at, "blocks");
}

#endif

}  // namespace quillet
