#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace quillet;

TEST(AppErrorText, EveryVariantDisplaysItsFixedText) {
  struct Case {
    AppError err;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {AppError::not_found("/tmp/my video.mp4"), "File not found: /tmp/my video.mp4",
       "NotFound(\"/tmp/my video.mp4\")"},
      {AppError::no_audio_track(), "This video has no audio track, so there's nothing to transcribe.",
       "NoAudioTrack"},
      {AppError::probe("bad"),
       "Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (bad)",
       "Probe(\"bad\")"},
      {AppError::probe(""), "Couldn't read this video \u2014 it may be corrupt or in an unsupported format.",
       "Probe(\"\")"},
      {AppError::decode("x"), "Couldn't decode the audio from this video. (x)", "Decode(\"x\")"},
      {AppError::decode(""), "Couldn't decode the audio from this video.", "Decode(\"\")"},
      {AppError::sidecar_missing("ffprobe"),
       "The bundled ffprobe tool is missing from the app. Reinstalling should fix it.",
       "SidecarMissing(\"ffprobe\")"},
      {AppError::sidecar("ffmpeg", ""), "ffmpeg failed: ", "Sidecar { tool: \"ffmpeg\", message: \"\" }"},
      {AppError::sidecar("ffmpeg", "boom \"x\""), "ffmpeg failed: boom \"x\"",
       "Sidecar { tool: \"ffmpeg\", message: \"boom \\\"x\\\"\" }"},
      {AppError::cancelled(), "Cancelled", "Cancelled"},
      {AppError::io(""), "", "Io(\"\")"},
      {AppError::other(""), "", "Other(\"\")"},
      {AppError::other("line\nbreak"), "line\nbreak", "Other(\"line\\nbreak\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_app_error(c.err), c.display);
    EXPECT_EQ(debug_app_error(c.err), c.debug);
  }
}

TEST(AppErrorText, PrettyDebugPutsFieldsOnTheirOwnLines) {
  EXPECT_EQ(debug_app_error(AppError::sidecar("ffmpeg", "m"), true),
            "Sidecar {\n    tool: \"ffmpeg\",\n    message: \"m\",\n}");
  EXPECT_EQ(debug_app_error(AppError::io("e"), true), "Io(\n    \"e\",\n)");
}

TEST(AppErrorText, CrossesAsAJsonString) {
  EXPECT_EQ(error_to_string(AppError::cancelled()), "\"Cancelled\"");
  EXPECT_EQ(error_to_string(AppError::probe("a\tb")),
            "\"Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (a\\tb)\"");
}

TEST(AppErrorText, IoErrorsCarryTheSystemMessageAndNumber) {
  EXPECT_EQ(display_app_error(error_from_errno(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(display_app_error(error_from_io(std::make_error_code(std::errc::permission_denied))),
            "Permission denied (os error 13)");
  EXPECT_EQ(error_from_io_message("stream did not contain valid UTF-8").text,
            "stream did not contain valid UTF-8");
}
