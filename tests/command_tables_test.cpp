#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"

using namespace quillet;

TEST(CommandTables, TheModulesServeEachOfTheTwentyEightCommandsOnce) {
  const std::set<std::string> want = {"transcribe",
                                      "cancel_transcription",
                                      "unload_model",
                                      "default_model_id",
                                      "list_models",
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
                                      "clear_recents"};
  std::vector<std::string> names;
  for (CommandTable table : command_tables())
    for (const CommandEntry& c : table) {
      names.emplace_back(c.name);
      EXPECT_NE(c.now == nullptr, c.task == nullptr) << c.name << " must run either now or as a task";
    }
  EXPECT_EQ(names.size(), want.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
  for (const auto& name : want) EXPECT_TRUE(is_command(name)) << name;
}
