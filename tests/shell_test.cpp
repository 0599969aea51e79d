/*
 * Checks the shell's parts one by one: interface files built into the program, looked up by exact
 * path and brotli-decoded, with their script hashes and content types; the security rules for the
 * content policy, file scope, picked paths, opener URLs and admitted callers; the generated
 * application context; the JSON key-value store, including how it sets aside a file it cannot
 * read; and the main queue, which delivers channel messages on the GLib main context and drops
 * those left over from a page that was replaced. Tests of main-thread work pump
 * g_main_context_iteration until that work has run.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/own_files.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "host_client.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_files.hpp"
#include "shell/kv_store.hpp"
#include "shell/main_queue.hpp"
#include "shell/security.hpp"

using namespace quillet;
namespace fs = std::filesystem;
using quillet::testing::TempDir;

TEST(EmbeddedFiles, ServesTheBuiltInterfaceByExactPath) {
  EmbeddedFiles files = ui_files::files();
  // The lookup returns the decoded page text, or nothing when no stored path matches exactly.
  auto page = files.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Quillet</title>"), std::string::npos);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  // The page is expected to carry no viewport meta tag.
  EXPECT_EQ(page->find("name=\"viewport\""), std::string::npos);
  // A different case, a missing leading slash, a trailing slash, the root and a folder prefix each
  // miss, so there is no index fallback or folder listing.
  for (const char* absent : {"/INDEX.HTML", "/assets/", "index.html", "/", "", "/index.html/"})
    EXPECT_FALSE(files.get(absent)) << absent;
  // Every stored stream decodes, and each request gets its own copy.
  for (const auto& f : files.files) EXPECT_TRUE(files.get(f.path)) << f.path;
}

TEST(EmbeddedFiles, ScriptHashesAreTheBundleHashPlusThePageOwn) {
  EmbeddedFiles files = ui_files::files();
  auto hashes = files.script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);  // the page has no inline script
  // 53 = 8 for "'sha256-", 44 for the base64 of a 32-byte digest ending in "=", and 1 for the
  // closing quote.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-"));
  EXPECT_TRUE(hashes[0].ends_with("='"));
  // A page path with no inline scripts of its own gets just the bundle's hash.
  EXPECT_EQ(files.script_hashes("/other.html"), hashes);
}

TEST(EmbeddedFiles, BrokenStreamYieldsNothing) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // An invalid stream gives no value at all, unlike the empty string that a valid empty stream
  // gives below.
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
  // An empty stream (one byte, ISLAST + ISEMPTY) decodes to nothing at all.
  const unsigned char empty[] = {0x06};
  EXPECT_EQ(brotli_decompress(empty, sizeof empty), std::string());
}

TEST(EmbeddedFiles, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},        {"/assets/index.js", "text/javascript"},
               {"/assets/style.css", "text/css"},   {"/assets/a-latin-wght-normal.woff2", "font/woff2"},
               {"/assets/b-400.woff", "font/woff"}, {"/x.bin", "application/octet-stream"}};
  // The type follows the extension only; one that is not known falls back to
  // application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Security, PolicyNamesTheLocalFileOriginAndScriptHashes) {
  AppContext ctx = generate_context(ui_files::files());
  // The file origin passed in appears only in img-src and media-src, and each given hash is added
  // to script-src after 'self'.
  std::string csp = policy_text(ctx.csp, "http://127.0.0.1:4242", {"'sha256-abc='"});
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; img-src 'self' asset: http://127.0.0.1:4242 data: blob:; "
            "media-src 'self' asset: http://127.0.0.1:4242 blob:; connect-src 'self' ipc: ipc://localhost");
}

TEST(Security, FileScopeIsTheDataAndHomeFoldersOnly) {
  TempDir tmp;
  // data lies under home, and link-out is a link inside home that points to a folder outside it.
  fs::path home = tmp / "home", data = tmp / "home/.local/share/com.quillet.desktop", other = tmp / "other";
  fs::create_directories(data);
  fs::create_directories(other);
  fs::create_directory_symlink(other, home / "link-out");
  struct Case {
    fs::path path;
    bool admitted;
  } cases[] = {
      {home / "a.srt", true},
      {home / "deep/er/a.vtt", true},
      {home / ".hidden/a.srt", true},
      {data / "style-presets.json", true},
      {home, false},  // the folder itself is not below it
      {other / "a.srt", false},
      {home / "../other/a.srt", false},
      {home / "link-out/a.srt", false},  // a link that leads outside
      {"relative/a.srt", false},
      {"/", false},
  };
  // A .. step or a link that lands outside home is refused, while hidden folders below home are
  // admitted like any other.
  for (const auto& c : cases) EXPECT_EQ(path_in_fs_scope(c.path, data, home), c.admitted) << c.path;
  // With empty data and home folders nothing is admitted.
  EXPECT_FALSE(path_in_fs_scope(home / "a.srt", {}, {}));
}

TEST(Security, PickedPathsAreAdmittedExactlyOrBelowAPickedFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "vol/exports");
  // The picked paths may be used only on the main thread, so the test takes that role first and
  // gives it back at the end.
  set_thread_role(ThreadRole::Main);
  // A picked file admits just itself; a picked folder admits anything below it.
  admit_picked_path(tmp / "vol/clip.srt");
  admit_picked_path(tmp / "vol/exports");
  EXPECT_TRUE(path_was_picked(tmp / "vol/clip.srt"));
  EXPECT_TRUE(path_was_picked(tmp / "vol/exports/a.vtt"));
  EXPECT_FALSE(path_was_picked(tmp / "vol/other.srt"));
  // A .. that climbs out of the picked folder is not admitted.
  EXPECT_FALSE(path_was_picked(tmp / "vol/exports/../other.srt"));
  set_thread_role(ThreadRole::Unnamed);
}

// The picked paths are the main thread's: a command reading them on a worker would race
// with a dialog adding to them.
TEST(Security, PickedPathsAreReadOnTheMainThreadOnly) {
#ifndef QUILLET_THREAD_CHECKS
  GTEST_SKIP() << "the thread checks are made in debug and sanitizer builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // block_on runs this task on a worker, where reading the picked paths must abort in a checked
  // build.
  auto on_worker = []() -> rt::Task<bool> { co_return path_was_picked("/tmp"); };
  EXPECT_DEATH(rt::block_on(on_worker()), "must run on the main thread, but this is a worker thread");
#endif
}

TEST(Security, OpenerSchemesAndAdmittedCallers) {
  // Web, mail and phone links open, with the scheme matched regardless of case.
  for (const char* ok : {"https://quillet.app", "http://x", "mailto:a@b.c", "tel:123", "HTTPS://X"})
    EXPECT_TRUE(url_in_opener_scope(ok)) << ok;
  // A scheme with nothing after it, a leading space, and file, javascript and ftp links are all
  // refused.
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "https:", "", "ftp://x", " https://x"})
    EXPECT_FALSE(url_in_opener_scope(no)) << no;
  EXPECT_TRUE(caller_admitted("main", "app://localhost/index.html"));
  EXPECT_FALSE(caller_admitted("other", "app://localhost/index.html"));
  EXPECT_FALSE(caller_admitted("main", "https://example.com/"));
  EXPECT_FALSE(caller_admitted("main", "app://localhost.evil/"));
  // A page served from a loopback http address is not the application's own.
  EXPECT_FALSE(page_is_ours("http://127.0.0.1:8000/index.html"));
}

TEST(AppContext, IdentityWindowAndUpdaterSettings) {
  AppContext ctx = generate_context(ui_files::files());
  EXPECT_EQ(ctx.version, "0.2.0");
  EXPECT_EQ(ctx.identifier, "com.quillet.desktop");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillet");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280.0, 860.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1040.0, 700.0));
  // 4096 bytes is 1024 pixels at four bytes each.
  EXPECT_EQ(ctx.window_icon_rgba.size(), 4096u);
  const json::Value* updater = ctx.plugins.get("updater");
  ASSERT_TRUE(updater);
  const json::Value* pubkey = updater->get("pubkey");
  ASSERT_TRUE(pubkey && pubkey->as_string());
  EXPECT_EQ(pubkey->as_string()->size(), 152u);
  const json::Value* endpoints = updater->get("endpoints");
  ASSERT_TRUE(endpoints && endpoints->as_array() && endpoints->as_array()->size() == 1);
  EXPECT_TRUE(endpoints->as_array()->front().as_string()->ends_with("/latest.json"));
}

TEST(KvStore, KeepsOrderReplacesInPlaceAndWritesPretty) {
  TempDir tmp;
  fs::path file = tmp / "style-presets.json";
  // A store file that does not exist yet reads as an empty object.
  auto v = store_read(file);
  ASSERT_TRUE(v);
  store_put(*v, "b", json::Value(1));
  store_put(*v, "a", json::Value("x"));
  // Putting a key that is already there replaces its value where it stands, so "b" stays first,
  // now with 2.
  store_put(*v, "b", json::Value(2));
  ASSERT_TRUE(store_write(file, *v));
  // Written with two-space indentation, keys in insertion order and no trailing newline.
  EXPECT_EQ(quillet::testing::read_file(file), "{\n  \"b\": 2,\n  \"a\": \"x\"\n}");
  auto back = store_read(file);
  ASSERT_TRUE(back);
  // Removing reports whether the key was there: true the first time, false once it is gone.
  EXPECT_TRUE(store_remove(*back, "b"));
  EXPECT_FALSE(store_remove(*back, "b"));
}

TEST(KvStore, ReadsAByteOrderMarkAndSetsAnUnreadableFileAside) {
  const std::string presets = R"({"presets": [{"name": "Night", "style": {}}]})";
  struct Case {
    const char* name;
    std::string text;
    bool kept_aside;
  };
  // A leading byte-order mark is skipped and an empty file reads as an empty store; text cut
  // short, a non-object and invalid UTF-8 are each set aside.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + presets, false},
      {"empty", "", false},
      {"cut short", presets.substr(0, 30), true},
      {"not an object", "[1]", true},
      {"not UTF-8",
       R"({"a": ")"
       "\xff"
       R"("})",
       true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path file = tmp / "style-presets.json";
    quillet::testing::write_file(file, c.text);
    auto v = store_read(file);
    ASSERT_TRUE(v) << c.name;
    // Set-aside copies are found by the ".unreadable-" suffix added to the store's file name.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(tmp.path))
      if (e.path().filename().string().starts_with("style-presets.json.unreadable-"))
        kept.push_back(e.path());
    if (!c.kept_aside) {
      EXPECT_TRUE(kept.empty()) << c.name;
      // The presets key is present when the file held the presets text, and absent for the empty
      // file.
      EXPECT_EQ(v->get("presets") != nullptr, !c.text.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(quillet::testing::read_file(kept[0]), c.text) << c.name;
    // The set-aside file is also recorded under the store's name together with its new path.
    EXPECT_EQ(set_aside_files().back(), (SetAsideFile{"style-presets.json", kept[0].string()})) << c.name;
    // The store starts afresh, and what is set next is written.
    EXPECT_FALSE(v->get("presets")) << c.name;
    store_put(*v, "presets", json::Value(json::Array{}));
    ASSERT_TRUE(store_write(file, *v)) << c.name;
    auto again = store_read(file);
    ASSERT_TRUE(again) << c.name;
    EXPECT_TRUE(again->get("presets")) << c.name;
  }
}

TEST(KvStore, AnUnreadableFileThatCannotBeSetAsideFailsTheRead) {
  TempDir tmp;
  fs::path file = tmp / "style-presets.json";
  quillet::testing::write_file(file, "{");
  // A folder that cannot be written to makes setting the unreadable file aside fail.
  fs::permissions(tmp.path, fs::perms::owner_read | fs::perms::owner_exec);
  // For a process allowed to write anywhere, such as root, the permissions stop nothing, so the
  // test cannot run.
  if (::access(tmp.path.c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anywhere";
  // Rather than start afresh over a file it could not keep, the read fails.
  EXPECT_FALSE(store_read(file));
  // Write permission comes back so the temporary folder can be removed, and the file is unchanged.
  fs::permissions(tmp.path, fs::perms::owner_all);
  EXPECT_EQ(quillet::testing::read_file(file), "{");
}

TEST(KvStore, StoreNames) {
  // A store name must be a single plain file name: empty names, dot entries and anything with a
  // slash are refused.
  for (const char* bad : {"", ".", "..", "a/b.json", "../x.json"}) EXPECT_FALSE(store_name_ok(bad)) << bad;
  EXPECT_TRUE(store_name_ok("style-presets.json"));
}

namespace {
// Every delivered message with its channel id, in delivery order.
std::vector<std::pair<std::uint64_t, std::string>> delivered;
// The page the test treats as loaded; changing it stands for loading a new page.
std::uint64_t page_now = 1;
void record(std::uint64_t id, const std::string& m) { delivered.emplace_back(id, m); }
std::uint64_t page() { return page_now; }
}  // namespace

TEST(MainQueue, ChannelMessagesKeepTheirOrderAndDieWithTheirPage) {
  delivered.clear();
  page_now = 1;
  // The sink is made for page 1 and hands its messages to record.
  auto sink = std::make_shared<PageSink>(1, record, page);
  // 4 threads × 2000 messages = 8000 deliveries to wait for.
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread sends on its own channel, numbered by t, so order within a channel can be
      // checked while threads interleave.
      for (int i = 0; i < kEach; ++i) Channel(sink, t).send(std::to_string(i));
    });
  for (auto& th : threads) th.join();
  while (delivered.size() < kThreads * kEach) g_main_context_iteration(nullptr, TRUE);
  // next[id] is the message number each channel should deliver next; only the order within a
  // channel is checked.
  std::vector<int> next(kThreads, 0);
  for (const auto& [id, m] : delivered) EXPECT_EQ(m, std::to_string(next[id]++)) << "channel " << id;

  // Sent by the old page, delivered after a new one loaded: dropped.
  delivered.clear();
  // Sent while page 1 is loaded but not yet delivered when the page changes.
  Channel(sink, 9).send("late");
  page_now = 2;
  bool ran = false;
  // This callback is queued after the late message, so once it has run the late message has had
  // its turn.
  run_on_main([&] { ran = true; });
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(delivered.empty());
}
