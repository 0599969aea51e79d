/*
 * Checks the model catalog's exact id lookup and the host's model commands: listing, disk usage,
 * deletion, and the unload and cancel commands. Each command test builds a Host whose client runs
 * with HOME and XDG_DATA_HOME inside a fresh temporary folder, so the models folder starts absent
 * and every file in it is made by the test. Files get a chosen size by resizing an empty file, and
 * the expected listing rows and byte totals follow from those sizes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_client.hpp"
#include "models/catalog.hpp"
#include "models/files.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

TEST(ModelCatalog, LooksIdsUpExactly) {
  for (const char* id : {"tiny", "base", "large-v3-turbo", "small.en"}) {
    auto r = find_model(id);
    ASSERT_TRUE(r.ok()) << id;
    EXPECT_EQ((*r)->id, id);
  }
  // Lookup is exact. Case, surrounding spaces, and prefixes such as "large-v3" of "large-v3-turbo"
  // all fail, and the error names the id as it was given, the empty id included.
  for (const char* id : {"Base", " base", "base ", "large-v3", "small.e", ""}) {
    auto r = find_model(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(display_app_error(r.error()), std::string("Unknown model '") + id + "'");
  }
  // Every catalog checksum must be exactly 64 lowercase hex digits; an uppercase digit would fail
  // the second check.
  for (const auto& row : MODEL_CATALOG) {
    EXPECT_EQ(row.sha256.size(), 64u);
    EXPECT_EQ(row.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  }
}

namespace {

struct Host {
  TempDir home;
  // The models folder lies under the data home, so pointing XDG_DATA_HOME into the temporary
  // folder keeps the host off the real user's models.
  HostClient client{{{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home / "data").string()}}};
  fs::path models() const { return home / "data/com.quillet.desktop/models"; }
  // Creates the models folder on demand, then sets the file's length without writing any bytes, so
  // sizes of hundreds of megabytes cost no writing.
  void sized(const std::string& name, std::uintmax_t size) {
    fs::create_directories(models());
    write_file(models() / name, "");
    fs::resize_file(models() / name, size);
  }
  // A failed call is recorded through EXPECT, but its value is still returned, so the caller's own
  // checks report what came back.
  json::Value listing() {
    auto r = client.call("list_models");
    EXPECT_TRUE(r.ok) << r.error();
    return r.value;
  }
  const json::Value& row(const json::Value& list, std::size_t i) { return (*list.as_array())[i]; }
};

}  // namespace

TEST(ModelCommands, ListingReportsFilesAndPartials) {
  Host h;
  // No models folder at all.
  auto list = h.listing();
  // Eight rows come back even with no models folder, because the listing follows the catalog and
  // not the disk.
  ASSERT_EQ(list.as_array()->size(), 8u);
  // Key order as written (the host client's parse sorts keys, so read the text itself).
  std::string text = model_statuses_json(h.home / "nowhere");
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            "[{\"id\":\"tiny\",\"label\":\"Tiny\",\"blurb\":\"Fastest, roughest. Good for a quick check.\","
            "\"filename\":\"ggml-tiny.bin\",\"sizeBytes\":77691713,"
            "\"sha256\":\"be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21\","
            "\"englishOnly\":false,\"downloaded\":false,\"partialBytes\":0,\"damaged\":false}");
  std::vector<std::string> ids;
  for (const auto& r : *list.as_array()) ids.push_back(*r.get("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"tiny", "base", "small", "medium", "large-v3-turbo", "tiny.en",
                                           "base.en", "small.en"}));

  fs::create_directories(h.models() / "ggml-base.bin");  // a folder is not a model
  h.sized("real-tiny", 10);
  // A link under the tiny model's file name counts as downloaded (row 0 below), even though its
  // target is only 10 bytes.
  fs::create_symlink(h.models() / "real-tiny", h.models() / "ggml-tiny.bin");
  h.sized("ggml-small.bin.partial", 600000000);  // larger than the model: reported as it is
  h.sized("ggml-medium.bin.partial", 5000000);
  // A name outside the catalog adds no row, which the size check after the second listing
  // confirms.
  h.sized("stray.bin", 42);
  list = h.listing();
  EXPECT_EQ(*h.row(list, 0).get("downloaded"), json::Value(true));
  EXPECT_EQ(*h.row(list, 1).get("downloaded"), json::Value(false));
  EXPECT_EQ(*h.row(list, 2).get("partialBytes"), json::Value(std::uint64_t{600000000}));
  EXPECT_EQ(*h.row(list, 3).get("partialBytes"), json::Value(std::uint64_t{5000000}));
  EXPECT_EQ(list.as_array()->size(), 8u);

  // Partials are not counted as disk use; whatever stands under a model's name is.
  struct stat folder {};
  // The expected usage follows the link to its 10-byte target and adds the folder's own st_size.
  // The 600000000 and 5000000 byte partials and the 42-byte stray file add nothing.
  ASSERT_EQ(::stat((h.models() / "ggml-base.bin").c_str(), &folder), 0);
  auto usage = h.client.call("models_disk_usage");
  EXPECT_EQ(json::to_string(usage.value), std::to_string(10 + folder.st_size));
}

TEST(ModelCommands, DiskUsageAndDeletion) {
  Host h;
  EXPECT_EQ(json::to_string(h.client.call("models_disk_usage").value), "0");
  h.sized("ggml-base.bin", 147951465);
  h.sized("ggml-tiny.bin", 77691713);
  h.sized("ggml-tiny.bin.partial", 5);
  h.sized("notes.txt", 1000);
  // 147951465 + 77691713 = 225643178, so the 5-byte partial and the 1000-byte notes.txt are left
  // out of the total.
  EXPECT_EQ(json::to_string(h.client.call("models_disk_usage").value), "225643178");

  // Deleting an id removes both its model file and its partial, and the command answers null.
  auto r = h.client.call("delete_model", json::Object{{"id", "tiny"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(fs::exists(h.models() / "ggml-tiny.bin"));
  EXPECT_FALSE(fs::exists(h.models() / "ggml-tiny.bin.partial"));

  h.sized("ggml-small.bin.partial", 7);  // only a partial
  ASSERT_TRUE(h.client.call("delete_model", json::Object{{"id", "small"}}).ok);
  EXPECT_FALSE(fs::exists(h.models() / "ggml-small.bin.partial"));
  ASSERT_TRUE(h.client.call("delete_model", json::Object{{"id", "medium"}}).ok);  // neither file

  // A link is removed itself, never its target.
  h.sized("target", 3);
  fs::create_symlink(h.models() / "target", h.models() / "ggml-medium.bin");
  ASSERT_TRUE(h.client.call("delete_model", json::Object{{"id", "medium"}}).ok);
  EXPECT_FALSE(fs::is_symlink(h.models() / "ggml-medium.bin"));
  EXPECT_TRUE(fs::exists(h.models() / "target"));

  // An unknown id fails with the exact lookup message and removes nothing, neither the base model
  // nor the unrelated notes.txt.
  r = h.client.call("delete_model", json::Object{{"id", "Base"}});
  EXPECT_EQ(r.error(), "Unknown model 'Base'");
  EXPECT_TRUE(fs::exists(h.models() / "ggml-base.bin"));
  EXPECT_TRUE(fs::exists(h.models() / "notes.txt"));

  // Both commands succeed and answer null even with nothing loaded or running.
  for (const char* cmd : {"unload_model", "cancel_transcription"}) {
    r = h.client.call(cmd);
    ASSERT_TRUE(r.ok) << cmd;
    EXPECT_TRUE(r.value.is_null());
  }
}
