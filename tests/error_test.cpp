/*
 * Checks the text users see for each AppError kind. display_app_error gives a fixed message, and
 * probe and decode errors add their detail in parentheses only when it is non-empty.
 * error_to_string wraps that text as an escaped JSON string. errno values and std::error_code
 * values become the system message plus "(os error N)".
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace quillet;

TEST(AppErrorText, EveryVariantDisplaysItsFixedText) {
  struct Case {
    AppError err;
    const char* display;
  };
  // Empty details behave differently by kind: probe and decode drop the parentheses, sidecar keeps
  // its trailing "failed: ", and io or other errors display as nothing.
  const Case cases[] = {
      {AppError::not_found("/tmp/my video.mp4"), "File not found: /tmp/my video.mp4"},
      {AppError::no_audio_track(), "This video has no audio track, so there's nothing to transcribe."},
      {AppError::probe("bad"),
       "Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (bad)"},
      {AppError::probe(""), "Couldn't read this video \u2014 it may be corrupt or in an unsupported format."},
      {AppError::decode("x"), "Couldn't decode the audio from this video. (x)"},
      {AppError::decode(""), "Couldn't decode the audio from this video."},
      {AppError::sidecar_missing("ffprobe"),
       "The bundled ffprobe tool is missing from the app. Reinstalling should fix it."},
      {AppError::sidecar("ffmpeg", ""), "ffmpeg failed: "},
      {AppError::sidecar("ffmpeg", "boom \"x\""), "ffmpeg failed: boom \"x\""},
      {AppError::cancelled(), "Cancelled"},
      {AppError::io(""), ""},
      {AppError::other(""), ""},
      {AppError::other("line\nbreak"), "line\nbreak"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_app_error(c.err), c.display);
}

TEST(AppErrorText, CrossesAsAJsonString) {
  EXPECT_EQ(error_to_string(AppError::cancelled()), "\"Cancelled\"");
  // The tab in the detail comes back escaped as \t, while the em dash passes through as is.
  EXPECT_EQ(error_to_string(AppError::probe("a\tb")),
            "\"Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (a\\tb)\"");
}

TEST(AppErrorText, IoErrorsCarryTheSystemMessageAndNumber) {
  // The number shown is the raw errno value: ENOENT gives 2, and permission_denied gives 13.
  EXPECT_EQ(display_app_error(error_from_errno(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(display_app_error(error_from_io(std::make_error_code(std::errc::permission_denied))),
            "Permission denied (os error 13)");
}
