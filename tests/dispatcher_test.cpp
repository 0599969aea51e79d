#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "host_client.hpp"

using namespace quillet;
using quillet::testing::HostClient;

TEST(Dispatcher, DispatcherOwnBodiesAnswerThroughTheHost) {
  HostClient host;
  auto r = host.call("default_model_id");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "\"base\"");
  r = host.call("cancel_transcription");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = host.call("sidecars_available");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "true");
}

TEST(Dispatcher, NamesMatchExactly) {
  HostClient host;
  for (std::string name : {"transcribe ", "TRANSCRIBE", "Transcribe", "transcrib", "", "export_push_frame_",
                           "list_model", "suggested_project_pathx"}) {
    auto r = host.call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  EXPECT_TRUE(is_command("transcribe"));
  EXPECT_TRUE(is_command("suggested_project_path"));
}
