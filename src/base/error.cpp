/*
 * Turns AppError values into the text users see and into the JSON string a failed command answers
 * with. It also builds Io and Other errors from errno values, std::error_code values and caught
 * exceptions. display_app_error picks a wording for each kind, and error_to_string quotes that
 * wording through the JSON writer. Every errno path ends in os_error_text, so each system error
 * reads the same way.
 */
#include "base/error.hpp"

#include <cstring>

#include "base/json.hpp"

namespace quillet {

namespace {

// " (detail)", or nothing when there is no detail to show.
std::string detail(const std::string& text) { return text.empty() ? "" : " (" + text + ")"; }

}  // namespace

std::string display_app_error(const AppError& e) {
  switch (e.kind) {
    case AppError::Kind::NotFound:
      return "File not found: " + e.text;
    case AppError::Kind::NoAudioTrack:
      return "This video has no audio track, so there's nothing to transcribe.";
    case AppError::Kind::Probe:
      return "Couldn't read this video \u2014 it may be corrupt or in an unsupported format." +
             detail(e.text);
    case AppError::Kind::Decode:
      return "Couldn't decode the audio from this video." + detail(e.text);
    case AppError::Kind::SidecarMissing:
      return "The bundled " + e.text + " tool is missing from the app. Reinstalling should fix it.";
    case AppError::Kind::Sidecar:
      return e.text + " failed: " + e.message;
    case AppError::Kind::Cancelled:
      return "Cancelled";
    case AppError::Kind::Io:
    case AppError::Kind::Other:
      return e.text;
  }
  // Reached only if kind holds a value outside the enumeration, since the switch returns for each
  // of the nine named kinds.
  return e.text;
}

std::string error_to_string(AppError e) { return json::quote(display_app_error(e)); }

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

AppError error_from_errno(int err) { return AppError::io(os_error_text(err)); }

AppError error_from_io(std::error_code ec) {
  // Only these two categories carry errno numbers, so only they go through os_error_text; a code
  // of any other category is shown by its own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return error_from_errno(ec.value());
  }
  return AppError::io(ec.message());
}

AppError error_from_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return AppError::other(std::string("Something went wrong: ") + x.what());
  } catch (...) {
    return AppError::other("Something went wrong.");
  }
}

}  // namespace quillet
