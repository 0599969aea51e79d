/*
 * Checks that the command tables serve a fixed set of thirty-one names, each once and each with
 * exactly one of an immediate handler or a task. It also checks that read_args reads an argument
 * record key by key, takes null as absent for optional keys, and stops at the first bad key with
 * its error text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

using namespace quillet;

TEST(CommandTables, TheModulesServeEachOfTheThirtyOneCommandsOnce) {
  const std::set<std::string> want = {"transcribe",
                                      "cancel_transcription",
                                      "unload_model",
                                      "default_model_id",
                                      "list_models",
                                      "models_folder",
                                      "download_model",
                                      "cancel_model_download",
                                      "delete_model",
                                      "models_disk_usage",
                                      "probe_media",
                                      "prepare_preview",
                                      "preview_cache_size",
                                      "clear_preview_cache",
                                      "sidecars_available",
                                      "fast_export_available",
                                      "cancel_run",
                                      "export_plan",
                                      "export_fast",
                                      "export_start",
                                      "export_push_frame",
                                      "export_finish",
                                      "export_cancel",
                                      "suggested_export_path",
                                      "suggested_project_path",
                                      "save_project",
                                      "load_project",
                                      "list_recents",
                                      "push_recent",
                                      "clear_recents",
                                      "set_aside_files"};
  std::vector<std::string> names;
  // Names are gathered across all tables; a name served twice makes the list longer than the set,
  // which the size check catches.
  for (CommandTable table : command_tables())
    for (const CommandEntry& c : table) {
      names.emplace_back(c.name);
      // Exactly one of now and task must be set: both or neither fails.
      EXPECT_NE(c.now == nullptr, c.task == nullptr) << c.name << " must run either now or as a task";
    }
  EXPECT_EQ(names.size(), want.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

namespace {

// A required string, an optional u32, a raw JSON value and an optional string list, read in the
// order keys lists them.
struct SampleArgs {
  std::string name;
  std::optional<std::uint32_t> count;
  json::Value extra;
  std::optional<std::vector<std::string>> tags;
  static constexpr auto keys() {
    return std::tuple(arg("name", &SampleArgs::name), arg("count", &SampleArgs::count),
                      arg("extra", &SampleArgs::extra), arg("tags", &SampleArgs::tags));
  }
};

}  // namespace

TEST(ArgumentRecords, AreReadKeyByKeyInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* args;
    const char* error;  // null: read
  } cases[] = {
      {R"({"name":"a"})", nullptr},
      {R"({"name":"a","count":null,"extra":null,"tags":null})", nullptr},
      {R"({"name":"a","count":3,"extra":{"x":[1]},"tags":["p","q"]})", nullptr},
      {R"({})", "command t missing required key name"},
      {R"({"count":-1})", "command t missing required key name"},
      {R"({"name":"a","count":-1,"tags":5})",
       "invalid args `count` for command `t`: invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","tags":["p",1]})",
       "invalid args `tags` for command `t`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    json::Value v;
    json::Error err;
    ASSERT_TRUE(json::parse(c.args, v, err)) << c.args;
    // Every case is read under the command name t, the name the expected error texts carry.
    Args a{"t", v, {}, {}, nullptr};
    auto r = read_args<SampleArgs>(a);
    if (c.error) {
      ASSERT_FALSE(r) << c.args;
      // The error cases show the order: {"count":-1} fails on the missing name before count is
      // looked at, and with a name present, count's -1 is reported while the bad tags is never
      // reached.
      EXPECT_EQ(display_app_error(r.error()), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.args << ": " << display_app_error(r.error());
    EXPECT_EQ(r->name, "a");
    const json::Value* count = v.get("count");
    // Only the full case has a non-null count, so it checks every field; in the others, absent or
    // null keys must leave the optionals empty and extra null.
    if (count && !count->is_null()) {
      EXPECT_EQ(r->count, 3u);
      EXPECT_EQ(json::to_string(r->extra), R"({"x":[1]})");
      EXPECT_EQ(r->tags, (std::vector<std::string>{"p", "q"}));
    } else {
      EXPECT_FALSE(r->count);
      EXPECT_TRUE(r->extra.is_null());
      EXPECT_FALSE(r->tags);
    }
  }
}
