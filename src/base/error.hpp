#pragma once

#include <cassert>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace quillet {

// The one error type of the back end. Every variant carries only text, so an error
// can become its message anywhere without losing what the interface needs.
struct AppError {
  enum class Kind { NotFound, NoAudioTrack, Probe, Decode, SidecarMissing, Sidecar, Cancelled, Io, Other };

  Kind kind;
  std::string text;     // path, detail, tool name, io message or other text
  std::string message;  // Sidecar only: the failure text (text holds the tool)

  static AppError not_found(std::string path) { return {Kind::NotFound, std::move(path), {}}; }
  static AppError no_audio_track() { return {Kind::NoAudioTrack, {}, {}}; }
  static AppError probe(std::string detail) { return {Kind::Probe, std::move(detail), {}}; }
  static AppError decode(std::string detail) { return {Kind::Decode, std::move(detail), {}}; }
  static AppError sidecar_missing(std::string tool) { return {Kind::SidecarMissing, std::move(tool), {}}; }
  static AppError sidecar(std::string tool, std::string msg) {
    return {Kind::Sidecar, std::move(tool), std::move(msg)};
  }
  static AppError cancelled() { return {Kind::Cancelled, {}, {}}; }
  static AppError io(std::string msg) { return {Kind::Io, std::move(msg), {}}; }
  static AppError other(std::string msg) { return {Kind::Other, std::move(msg), {}}; }

  bool operator==(const AppError&) const = default;
};

// The text the user sees.
std::string display_app_error(const AppError& e);
// The value a failed command answers with: a JSON string holding the display text.
std::string error_to_string(AppError e);

// "No such file or directory (os error 2)" for an errno the system reported.
AppError error_from_io(std::error_code ec);
AppError error_from_errno(int err);

// What a call answers when its body threw (a fault, or a library call that reports by
// exception), so that the call fails instead of the application ending.
AppError error_from_exception(std::exception_ptr e);

// The system's message for an errno followed by " (os error N)".
std::string os_error_text(int err);

// A value or an AppError.
template <class T>
class Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Result(AppError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) std::abort();
  }
  std::variant<T, AppError> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(AppError e) : err_(std::move(e)), has_err_(true) {}
  bool ok() const { return !has_err_; }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& { return err_; }
  AppError&& error() && { return std::move(err_); }

 private:
  AppError err_{AppError::Kind::Other, {}, {}};
  bool has_err_ = false;
};

using Status = Result<void>;

}  // namespace quillet
