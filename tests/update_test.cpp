/*
 * Tests the updater from its parts up to whole installs. The parts are semantic-version ordering,
 * strict manifest reading, RFC 3339 dates, and minisign keys and signatures. The whole-install
 * tests run check_for_update and download_and_install against a loopback server. Each install test
 * publishes a manifest and a package through UpdateFixture, checks, installs, and then asserts
 * either the new files or an untouched old installation with no work folders left beside it. Other
 * tests kill installs at random moments in forked children, drop privileges to test writability,
 * and feed the client stalled, endless, short or trickled answers to hit each limit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host_client.hpp"
#include "media_fixtures.hpp"
#include "shell/app_context.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/update_client.hpp"
#include "update_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// The notes hold an escaped newline (backslash-n in the JSON text), so reading them also checks
// that JSON escapes are decoded into a real newline.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& platform = "linux-x86_64") {
  return "{\"version\":\"" + version +
         "\",\"notes\":\"Faster captions.\\nFewer bugs.\",\"pub_date\":\"2026-12-01T10:00:00Z\"," +
         "\"platforms\":{\"" + platform + "\":{\"url\":\"" + url + "\",\"signature\":\"" + signature +
         "\"}}}";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Returns an empty string on success, otherwise the text the user would see. Tests match on parts
// of it.
std::string error_text(const Status& st) { return st ? "" : display_app_error(st.error()); }
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? "" : display_app_error(r.error());
}

// Entries of a folder other than the installed one: work folders an update left behind.
std::vector<std::string> leftovers(const fs::path& parent, const fs::path& install) {
  // Both a killed update and a failed one would leave their work folder here, beside the
  // installation. The tests expect this list to be empty after every install.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(parent))
    if (e.path() != install) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(SemVer, OrderOfPrecedence) {
  // Each version is below the next.
  const char* ascending[] = {"0.2.0",
                             "v0.2.1",
                             "0.9.0",
                             "0.10.0",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.10.0",
                             "2.0.0"};
  // Each adjacent pair is compared in both directions, so a comparison that always returned the
  // same sign would fail. The pairs 0.9.0 to 0.10.0 and 1.0.0-beta.2 to 1.0.0-beta.11 require
  // numeric rather than text ordering.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata and a leading lower-case v both leave precedence unchanged.
  EXPECT_EQ(compare_semver(*parse_semver("v1.2.3+build.7"), *parse_semver("1.2.3")), 0);
  // Each of these is refused: a missing or extra part, leading zeros in a number or a numeric
  // pre-release identifier, empty identifiers, a trailing space, an upper-case V and a leading
  // minus.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          "x.y.z", "1.2.3 ", "V1.2.3", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Manifest, ReadStrictly) {
  // The version is kept as written, with its v, and only checked as semantic.
  auto m = read_manifest(manifest("v0.3.0", "https://example.org/q.tar.gz", "c2ln"), "linux-x86_64");
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->version, "v0.3.0");
  EXPECT_EQ(*m->notes, "Faster captions.\nFewer bugs.");
  EXPECT_EQ(*m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://example.org/q.tar.gz");
  EXPECT_EQ(m->signature, "c2ln");

  // notes and pub_date are optional, and a manifest without them reads with both left empty.
  auto bare = read_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(bare) << error_text(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  // Each text must be refused with a message containing error_part. The cases cover syntax errors,
  // missing and duplicate fields, wrong types, bad versions and dates, trailing text, a non-web
  // URL scheme and a missing platform entry.
  struct Case {
    std::string text, error_part;
  } cases[] = {
      {manifest("0.3.0", "https://h/p", "s", "darwin-aarch64"),
       "no package for this platform (linux-x86_64)"},
      {"{\"version\":\"0.3.0\",", "could not be read: EOF while parsing"},
      {"not json", "could not be read"},
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":"0.3.0"})", "missing field `platforms`"},
      {R"({"version":"0.3","platforms":{}})", "\"0.3\" is not a semantic version"},
      {R"({"version":3,"platforms":{}})", "invalid type"},
      {R"({"version":"0.3.0","version":"0.4.0","platforms":{}})", "duplicate field `version`"},
      {R"({"version":"0.3.0","pub_date":"1 Dec 2026","platforms":{}})", "is not an RFC 3339 date"},
      {R"({"version":"0.3.0","platforms":[]})", "\"platforms\" is not an object"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "missing field `signature`"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
       "is not a web address"},
      {R"({"version":"0.3.0","platforms":{}} x)", "could not be read"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(contains(error_text(r), c.error_part)) << c.text << " -> " << error_text(r);
  }
}

TEST(Manifest, Rfc3339Dates) {
  // Accepted forms include a lower-case t and z, a space as the separator, numeric offsets, a leap
  // second on a leap day, and fractional seconds of any length.
  for (const char* ok : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2026-12-01 10:00:00+02:00",
                         "2024-02-29T23:59:60.123456-11:30", "2026-12-01T10:00:00.5Z"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  // Refused forms: a missing time or offset, 29 February in a non-leap year, month 13, hour 24, a
  // dot without digits, an offset without a colon, and trailing text.
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2025-02-29T10:00:00Z", "2026-13-01T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0200",
                          "2026-12-01T10:00:00Zjunk"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(Minisign, BothFormsVerifyAndForgeriesFail) {
  TempDir dir;
  TestKey key, other;
  // The data runs to 100000 bytes, so the prehashed path hashes a file larger than any single
  // small read.
  std::string data = "package bytes\n" + std::string(100000, 'q');
  write_file(dir / "pkg", data);
  auto k = read_minisign_key(key.pubkey_setting());
  ASSERT_TRUE(k) << error_text(k);

  EXPECT_TRUE(verify_minisign(*k, key.sign(data, true), dir / "pkg")) << "prehashed";
  EXPECT_TRUE(verify_minisign(*k, key.sign(data, false), dir / "pkg")) << "legacy";
  // On success, verify_minisign returns the trusted comment, as the signature carried it.
  auto comment =
      verify_minisign(*k, key.sign(data, true, "quillet 1.2.3 linux-x86_64 q.tar.gz"), dir / "pkg");
  ASSERT_TRUE(comment) << error_text(comment);
  EXPECT_EQ(*comment, "quillet 1.2.3 linux-x86_64 q.tar.gz") << "the signed trusted comment";

  // Another key with our key id: the id matches, the signature does not.
  TestKey forger;
  // The forger signs with its own secret key under the copied id. The id check passes, so only the
  // signature check itself can refuse it.
  forger.id = key.id;
  std::string tampered = data;
  // Flipping one bit of byte 5 gives data of the same length that differs from the signed data.
  tampered[5] ^= 1;
  std::string good = key.sign(data);
  std::string sig_text;
  ASSERT_TRUE(base64_decode(good, sig_text));
  std::string wrong_comment = sig_text;
  // "quillet 0.3.0" is 13 characters and is replaced by text of the same length. The file
  // signature still matches, but the global signature no longer covers the comment.
  wrong_comment.replace(wrong_comment.find("quillet 0.3.0"), 13, "quillet 9.9.9");

  struct Case {
    const char* name;
    std::string signature;
    std::string error_part;
  } cases[] = {
      {"another key", other.sign(data),
       "it was made with key " + key_id_text(other.id) + ", not with this application's key " +
           key_id_text(key.id)},
      {"a forged key id", forger.sign(data), "the package does not match it"},
      {"another file's signature", key.sign(tampered), "the package does not match it"},
      {"a legacy signature of another file", key.sign(tampered, false), "the package does not match it"},
      {"a changed trusted comment", to_base64(wrong_comment), "its trusted comment does not match it"},
      {"not Base64", "%%%", "it is not Base64"},
      {"no signature file", to_base64("hello"), "it is not a minisign signature file"},
      {"an empty signature", "", "it is not"},
  };
  for (const auto& c : cases) {
    auto st = verify_minisign(*k, c.signature, dir / "pkg");
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(contains(error_text(st), "The update's signature is not valid: " + c.error_part))
        << c.name << ": " << error_text(st);
  }

  // read_minisign_key refuses text that is not Base64 of a key file, and it also refuses a key
  // file whose key line it cannot use.
  EXPECT_FALSE(read_minisign_key("not a key"));
  EXPECT_FALSE(read_minisign_key(to_base64("untrusted comment: x\nRWQ=\n")));
}

TEST(Minisign, TheMinisignToolsOwnFilesVerify) {
  // The release script signs with minisign itself: its key and signature files, in both
  // forms, are what the update client reads.
  TempDir dir;
  write_file(dir / "pkg", std::string(300000, 'p'));
  std::string d = dir.path.string();
  // -W makes a key without a password, -t sets the trusted comment, and -l makes a legacy
  // signature. Any failure to run minisign fails the test here.
  ASSERT_NO_THROW({
    run_program("minisign", {"-G", "-W", "-p", d + "/k.pub", "-s", d + "/k.key"});
    run_program("minisign",
                {"-S", "-s", d + "/k.key", "-m", d + "/pkg", "-x", d + "/ph.sig", "-t", "quillet 0.3.0"});
    run_program("minisign", {"-S", "-l", "-s", d + "/k.key", "-m", d + "/pkg", "-x", d + "/legacy.sig"});
  }) << "minisign (scripts/setup.sh installs it)";
  // The key file is read whole and Base64-encoded, the same shape as pubkey_setting gives.
  auto key = read_minisign_key(to_base64(read_file(dir / "k.pub")));
  ASSERT_TRUE(key) << error_text(key);
  for (const char* sig : {"ph.sig", "legacy.sig"})
    EXPECT_TRUE(verify_minisign(*key, to_base64(read_file(dir / sig)), dir / "pkg")) << sig;
  // New bytes of the same length under the same name must fail against the old prehashed
  // signature.
  write_file(dir / "pkg", std::string(300000, 'q'));
  EXPECT_FALSE(verify_minisign(*key, to_base64(read_file(dir / "ph.sig")), dir / "pkg"));
}

TEST(Minisign, TheBuiltInKeyIsAMinisignKey) {
  // The setting's shape: Base64 of a 2-line key file, 152 characters.
  auto k = read_minisign_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjlCOUQ1QTM0NTY4MzE5NApSV1NVTVdoRm85VzVhY2RQWXEyOC"
      "9pN1pETkNOc3NBZHR5ZCtiL0M1cVkwSFZ0WnlhMHNWa2NLdgo=");
  ASSERT_TRUE(k) << error_text(k);
  EXPECT_EQ(key_id_text(k->key_id), "69B9D5A345683194");
}

namespace {

// An installed application (old executable) in its own parent folder, a server with a
// manifest and a package, and the key the package is signed with.
struct UpdateFixture {
  // Members are built in declaration order, so server is made after routes and destroyed before
  // it. The handler's pointer to routes therefore stays valid as long as the server runs.
  TempDir dir;
  fs::path parent = dir / "lib";
  fs::path install = parent / "quillet";
  TestKey key;
  Routes routes;
  HttpTestServer server{routes.handler()};
  std::string package = make_package(app_members("#!/bin/sh\necho new\n"));

  // The old installation includes an old-only file. A test can then tell a whole swap, where the
  // file is gone, from a merge, where it stays.
  UpdateFixture() {
    fs::create_directories(install / "fonts");
    write_file(install / "quillet", "#!/bin/sh\necho old\n");
    fs::permissions(install / "quillet", fs::perms(0755));
    write_file(install / "old-only", "gone after the update");
    // The default trusted comment names 0.3.0, linux-x86_64 and pkg.tar.gz, matching what this
    // manifest and URL offer.
    publish("0.3.0", package, key.sign(package));
  }
  // Although declared after the constructor, limits is initialised before the constructor body
  // runs, like every member. settings() copies it on each call, so a test's later changes apply to
  // the next check or install.
  UpdateLimits limits;
  std::string url(const std::string& path) const { return origin_of(server) + path; }
  // The loopback server's settings, as QUILLET_UPDATER_ENDPOINT gives them.
  UpdaterSettings settings() const { return {url("/latest.json"), key.pubkey_setting(), true, limits}; }
  void publish(const std::string& version, const std::string& pkg, const std::string& signature) {
    // The package route is set before the manifest that points to it, and both replace any earlier
    // answers.
    routes.serve("/pkg.tar.gz", pkg);
    routes.serve("/latest.json", manifest(version, url("/pkg.tar.gz"), signature));
  }
  Result<std::optional<Update>> check(const std::string& running = "0.2.0") {
    return check_for_update(settings(), running);
  }
  bool old_installation_whole() const {
    // True only when the old executable's text and the old-only file are both still there, which a
    // half-done swap would break.
    return read_file(install / "quillet") == "#!/bin/sh\necho old\n" && fs::exists(install / "old-only");
  }
};

}  // namespace

TEST(UpdateCheck, AgainstTheManifest) {
  UpdateFixture f;
  auto found = f.check();
  ASSERT_TRUE(found) << error_text(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->current_version, "0.2.0");
  EXPECT_EQ((*found)->release.version, "0.3.0");
  EXPECT_EQ((*found)->release.url, f.url("/pkg.tar.gz"));

  // The same version or an older one is no update; a pre-release of ours is below it.
  for (auto [published, running] : {std::pair{"0.2.0", "0.2.0"},
                                    {"v0.2.0", "0.2.0"},
                                    {"0.1.9", "0.2.0"},
                                    {"0.2.0-rc.1", "0.2.0"},
                                    {"0.9.0", "0.10.0"}}) {
    f.publish(published, f.package, f.key.sign(f.package));
    auto none = f.check(running);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none) << published << " vs " << running;
  }
  // A numerically newer release, and the release of a running pre-release, are both offered.
  for (auto [published, running] : {std::pair{"0.10.0", "0.9.0"}, {"0.2.0", "0.2.0-beta.3"}}) {
    f.publish(published, f.package, f.key.sign(f.package));
    auto some = f.check(running);
    ASSERT_TRUE(some && *some) << published << " vs " << running;
  }
}

TEST(UpdateCheck, FailuresAreNeverNoUpdate) {
  UpdateFixture f;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error_part;
  } cases[] = {
      {"404", [&] { f.routes.serve("/latest.json", "gone", 404, "Not Found"); },
       "The update server returned 404 Not Found for the release manifest"},
      {"500", [&] { f.routes.serve("/latest.json", "{}", 500, "Internal Server Error"); },
       "The update server returned 500 Internal Server Error"},
      {"malformed JSON", [&] { f.routes.serve("/latest.json", "{\"version\": \"0.3.0\""); },
       "The update manifest could not be read"},
      {"no entry for this platform",
       [&] { f.routes.serve("/latest.json", manifest("0.3.0", f.url("/p"), "s", "windows-x86_64")); },
       "no package for this platform"},
  };
  // Each setup replaces the manifest route. Every case must come back as an error rather than a
  // successful "no update".
  for (const auto& c : cases) {
    c.setup();
    auto r = f.check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(contains(error_text(r), c.error_part)) << c.name << ": " << error_text(r);
  }
  UpdaterSettings nowhere = f.settings();
  // The fixture's server is not on this address, so the check must report a connection failure.
  nowhere.endpoint = "http://127.0.0.1:1/latest.json";
  auto unreachable = check_for_update(nowhere, "0.2.0");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(contains(error_text(unreachable), "Could not reach the update server"))
      << error_text(unreachable);
}

TEST(UpdateInstall, FoundDownloadedVerifiedAndSwappedIn) {
  UpdateFixture f;
  auto found = f.check();
  ASSERT_TRUE(found && *found);
  std::vector<std::string> events;
  std::uint64_t total = 0, received = 0;
  DownloadEvents ev{[&](std::optional<std::uint64_t> len) {
                      events.push_back("Started");
                      total = len.value_or(0);
                    },
                    [&](std::uint64_t n) {
                      // Repeated progress calls are folded into one "Progress" event, so the
                      // expected list checks the order of the events rather than their number.
                      if (events.back() != "Progress") events.push_back("Progress");
                      received += n;
                    }};
  Status st = download_and_install(**found, f.settings(), f.install, ev);
  ASSERT_TRUE(st) << error_text(st);
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress"}));
  // total comes from the declared Content-Length and received from summed chunks. Both must equal
  // the package's size.
  EXPECT_EQ(total, f.package.size());
  EXPECT_EQ(received, f.package.size());
  EXPECT_EQ(read_file(f.install / "quillet"), "#!/bin/sh\necho new\n");
  // The executable bit from the archive survives the install.
  EXPECT_EQ(fs::status(f.install / "quillet").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_file(f.install / "fonts" / "Inter.ttf"), "font bytes");
  EXPECT_FALSE(fs::exists(f.install / "old-only")) << "the old installation is gone";
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
}

// A build configured with a release key of its own (scripts/release --new-key; the
// sanitizer run builds with one) installs a package signed with that key's secret half and
// refuses one signed with any other key.
TEST(UpdateInstall, TheConfiguredKeyAcceptsItsOwnPackagesOnly) {
  const char* secret = std::getenv("QUILLET_TEST_RELEASE_KEY");
  if (!secret || !*secret)
    GTEST_SKIP() << "needs a build configured with a release key of its own and QUILLET_TEST_RELEASE_KEY "
                    "naming its secret file (scripts/test.d/sanitizers.sh)";
  // The build's own public key is read from the generated app context's updater plugin settings.
  AppContext context = generate_context(ui_files::files());
  const json::Value* pubkey = context.plugins.get("updater")->get("pubkey");
  ASSERT_TRUE(pubkey && pubkey->as_string());
  UpdateFixture f;
  write_file(f.dir / "pkg.tar.gz", f.package);
  // Signs with the configured secret key, using the same trusted comment the fixture's default
  // expects.
  run_program("minisign", {"-S", "-s", secret, "-m", (f.dir / "pkg.tar.gz").string(), "-x",
                           (f.dir / "pkg.minisig").string(), "-t", "quillet 0.3.0 linux-x86_64 pkg.tar.gz"});
  TestKey other;
  // A first package is signed by an unrelated TestKey and must be refused by the configured key,
  // leaving the old installation whole.
  f.publish("0.3.0", f.package, other.sign(f.package));
  auto found = f.check();
  ASSERT_TRUE(found && *found);
  UpdaterSettings configured = f.settings();
  configured.pubkey = *pubkey->as_string();
  EXPECT_FALSE(download_and_install(**found, configured, f.install, {}));
  EXPECT_TRUE(f.old_installation_whole());

  // The minisign-made signature is Base64-encoded as a whole, the same shape the manifest carries.
  f.publish("0.3.0", f.package, to_base64(read_file(f.dir / "pkg.minisig")));
  found = f.check();
  ASSERT_TRUE(found && *found);
  Status st = download_and_install(**found, configured, f.install, {});
  ASSERT_TRUE(st) << error_text(st);
  EXPECT_EQ(read_file(f.install / "quillet"), "#!/bin/sh\necho new\n");
}

TEST(UpdateInstall, BadDownloadsInstallNothing) {
  UpdateFixture f;
  TestKey other;
  std::string tampered = f.package;
  // XOR with 0x40 flips one bit in the middle byte. The length is unchanged, so only the signature
  // check can catch it.
  tampered[tampered.size() / 2] ^= 0x40;
  std::string another = make_package(app_members("#!/bin/sh\necho another\n"));
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error_part;
  } cases[] = {
      {"signed with another key", [&] { f.publish("0.3.0", f.package, other.sign(f.package)); },
       "it was made with key"},
      {"a tampered package", [&] { f.publish("0.3.0", tampered, f.key.sign(f.package)); },
       "the package does not match it"},
      {"a signature for another file", [&] { f.publish("0.3.0", f.package, f.key.sign(another)); },
       "the package does not match it"},
      {"no signature", [&] { f.publish("0.3.0", f.package, ""); }, "The update's signature is not valid"},
      {"a download cut short",
       [&] {
         f.publish("0.3.0", f.package, f.key.sign(f.package));
         // The head declares the full length, but the answer ends after half the body, so the
         // client sees the connection end early.
         f.routes.set("/pkg.tar.gz", [&](int fd) {
           HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", f.package.size()) +
                                            f.package.substr(0, f.package.size() / 2));
         });
       },
       "The update download was interrupted"},
      {"a package that is gone",
       [&] {
         f.publish("0.3.0", f.package, f.key.sign(f.package));
         f.routes.serve("/pkg.tar.gz", "nope", 404, "Not Found");
       },
       "The update server returned 404 Not Found for the package"},
      {"a server error",
       [&] {
         f.publish("0.3.0", f.package, f.key.sign(f.package));
         f.routes.serve("/pkg.tar.gz", "nope", 500, "Internal Server Error");
       },
       "returned 500 Internal Server Error"},
  };
  // For each case, the check must still find the update. The failure must come from
  // download_and_install and leave neither changed files nor a work folder.
  for (const auto& c : cases) {
    c.setup();
    auto found = f.check();
    ASSERT_TRUE(found && *found) << c.name << ": " << error_text(found);
    Status st = download_and_install(**found, f.settings(), f.install, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(contains(error_text(st), c.error_part)) << c.name << ": " << error_text(st);
    EXPECT_TRUE(f.old_installation_whole()) << c.name;
    EXPECT_TRUE(leftovers(f.parent, f.install).empty()) << c.name;
  }
}

// The user's cancel stops a download that is still arriving, and one whose last byte is in:
// either way it fails as Cancelled and the old installation stays.
TEST(UpdateInstall, ACancelledDownloadInstallsNothing) {
  UpdateFixture f;
  auto found = f.check();
  ASSERT_TRUE(found && *found) << error_text(found);
  {
    // Half the package, then a server that holds the line.
    f.routes.set("/pkg.tar.gz", [&](int fd) {
      HttpTestServer::send_all(
          fd, HttpTestServer::head(200, "OK", f.package.size()) + f.package.substr(0, f.package.size() / 2));
      // The connection stays open without data, so only the cancel can end the download before the
      // sleep.
      std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    CancelToken cancel;
    DownloadEvents ev{{}, {}, &cancel};
    // The cancel comes from another thread 300 ms in, while the client is waiting on the stalled
    // transfer.
    std::thread user([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel.cancel();
    });
    auto began = std::chrono::steady_clock::now();
    Status st = download_and_install(**found, f.settings(), f.install, ev);
    user.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(error_text(st), "Cancelled");
    // The limit of 2.5 s sits below the server's 3 s sleep, so a client that only noticed the
    // cancel after the stall ended fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2500))
        << "the stalled transfer was waited out";
  }
  EXPECT_TRUE(f.old_installation_whole());
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
  {
    f.routes.serve("/pkg.tar.gz", f.package);
    CancelToken cancel;
    std::uint64_t received = 0;
    DownloadEvents ev{{},
                      [&](std::uint64_t n) {
                        // The cancel fires on the last byte, so the whole package has arrived. It
                        // must still be refused, which means the token is checked again after the
                        // download and before anything is installed.
                        if ((received += n) == f.package.size()) cancel.cancel();
                      },
                      &cancel};
    Status st = download_and_install(**found, f.settings(), f.install, ev);
    ASSERT_FALSE(st);
    EXPECT_EQ(error_text(st), "Cancelled");
    EXPECT_EQ(received, f.package.size());
  }
  EXPECT_TRUE(f.old_installation_whole());
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
}

TEST(UpdateInstall, UnsafeOrIncompletePackagesAreRefused) {
  UpdateFixture f;
  // Appends the extra members to an otherwise valid application, so each case fails on the extra
  // member alone.
  auto members = [](std::vector<Member> extra) {
    auto m = app_members("#!/bin/sh\necho new\n");
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string error_part;
  } cases[] = {
      {"a member ../x", members({entry_file("../x", "escaped")}), "member \"../x\" lies outside"},
      {"a member a/../../x", members({entry_file("fonts/../../x", "escaped")}), "lies outside"},
      {"a member /etc/x", members({entry_file("/etc/x", "escaped")}), "member \"/etc/x\" lies outside"},
      {"a link to /etc", members({entry_symlink("etc", "/etc")}), "member \"etc\" links outside"},
      {"a link climbing out", members({entry_symlink("fonts/up", "../../x")}), "links outside"},
      {"a hard link to /etc/passwd", members({entry_hardlink("pw", "/etc/passwd")}),
       "links to a file outside"},
      {"a fifo", members({entry_fifo("pipe")}), "is neither a file, a folder nor a link"},
      {"no executable",
       {entry_folder("./fonts/"), entry_file("./fonts/a.ttf", "x", 0644)},
       "holds no executable \"quillet\""},
      {"an executable without its mode",
       {entry_file("./quillet", "#!/bin/sh\n", 0644)},
       "holds no executable"},
      {"not an archive", {}, "could not be unpacked"},
  };
  for (const auto& c : cases) {
    // A case with no members publishes plain bytes with a valid signature, so the failure comes
    // from unpacking rather than from verification.
    std::string pkg = c.members.empty() ? std::string("plain bytes, no archive") : make_package(c.members);
    f.publish("0.3.0", pkg, f.key.sign(pkg));
    auto found = f.check();
    ASSERT_TRUE(found && *found) << c.name;
    Status st = download_and_install(**found, f.settings(), f.install, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(contains(error_text(st), c.error_part)) << c.name << ": " << error_text(st);
    EXPECT_TRUE(f.old_installation_whole()) << c.name;
    EXPECT_TRUE(leftovers(f.parent, f.install).empty())
        << c.name << ": " << leftovers(f.parent, f.install).size();
    // Escaping members would land in the parent or its parent, so both places are checked for x.
    EXPECT_FALSE(fs::exists(f.dir / "x")) << c.name;
    EXPECT_FALSE(fs::exists(f.parent / "x")) << c.name;
  }
  // Links that stay inside are fine.
  std::string pkg =
      make_package(members({entry_symlink("fonts/alias.ttf", "Inter.ttf"), entry_symlink("run", "./quillet"),
                            entry_hardlink("copy", "./quillet")}));
  f.publish("0.3.0", pkg, f.key.sign(pkg));
  auto found = f.check();
  ASSERT_TRUE(found && *found);
  Status st = download_and_install(**found, f.settings(), f.install, {});
  ASSERT_TRUE(st) << error_text(st);
  EXPECT_EQ(read_file(f.install / "fonts" / "alias.ttf"), "font bytes");
  EXPECT_EQ(read_file(f.install / "copy"), "#!/bin/sh\necho new\n");
}

TEST(UpdateInstall, KilledAtAnyMomentLeavesOneWholeInstallation) {
  UpdateFixture f;
  // A package big enough that unpacking takes a moment, so kills land before, during and
  // after the swap.
  std::vector<Member> members = app_members("#!/bin/sh\necho new\n");
  // 200 extra files of 20000 bytes each make the unpacking take long enough for kills to land
  // during it.
  for (int i = 0; i < 200; ++i)
    members.push_back(
        entry_file("fonts/f" + std::to_string(i) + ".ttf", std::string(20000, 'a' + i % 26), 0644));
  std::string pkg = make_package(members);
  write_file(f.dir / "pkg.tar.gz", pkg);
  // Resets the old installation before each round, because a finished round leaves the new one.
  auto fresh_old = [&] {
    fs::remove_all(f.install);
    fs::create_directories(f.install);
    write_file(f.install / "quillet", "#!/bin/sh\necho old\n");
    write_file(f.install / "old-only", "gone after the update");
  };
  // Each install runs in a forked child, which can be killed without harming the test process.
  // _exit keeps the child from running the parent's cleanup. Exit codes: 2 if no work folder could
  // be made, 1 if the install failed, 0 on success.
  auto start_install = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto work = make_update_work_dir(f.install);
      if (!work) _exit(2);
      fs::copy_file(f.dir / "pkg.tar.gz", work->path() / "package");
      _exit(install_package(work->path() / "package", work->path(), f.install) ? 0 : 1);
    }
    return pid;
  };
  // How long one whole install takes here, so the kills spread over all of it.
  fresh_old();
  auto t0 = std::chrono::steady_clock::now();
  pid_t whole = start_install();
  ASSERT_GE(whole, 0);
  int whole_status = 0;
  ::waitpid(whole, &whole_status, 0);
  ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
  // full is the time of one uninterrupted install on this machine. It spreads the kill times
  // below.
  auto full = std::chrono::steady_clock::now() - t0;

  bool saw_old = false, saw_new = false;
  constexpr int kRounds = 24;
  // On a busy machine an install can take longer than the timed one: the kills go on,
  // later each round, until both sides of the swap have been seen.
  for (int round = 0; round < kRounds || (!(saw_old && saw_new) && round < 4 * kRounds); ++round) {
    fresh_old();
    pid_t pid = start_install();
    ASSERT_GE(pid, 0);
    // The delay is full × round / 20. Round 0 kills at once, round 20 kills at the measured time,
    // and later rounds wait longer. For example, with full at 400 ms, round 10 kills at 200 ms.
    std::this_thread::sleep_for(full * round / (kRounds - 4));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    bool is_old = f.old_installation_whole();
    // The new tree counts only when the last font, f199, exists, so a half-unpacked tree fails
    // both checks.
    bool is_new = read_file(f.install / "quillet") == "#!/bin/sh\necho new\n" &&
                  !fs::exists(f.install / "old-only") && fs::exists(f.install / "fonts" / "f199.ttf");
    // Exactly one of old and new must hold after every kill, never a mix of both or neither.
    EXPECT_TRUE(is_old != is_new) << "round " << round;
    saw_old |= is_old;
    saw_new |= is_new;
  }
  EXPECT_TRUE(saw_old && saw_new) << "kills should land on both sides of the swap";
  // The next start clears what the killed ones left behind (no one holds it), and an update
  // still goes through after it.
  remove_update_leftovers(f.install);
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
  auto found = f.check();
  ASSERT_TRUE(found && *found);
  ASSERT_TRUE(download_and_install(**found, f.settings(), f.install, {}));
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
}

TEST(UpdateInstall, AnInstallationTheUserCannotWriteFailsClearly) {
  UpdateFixture f;
  // Root may write anywhere, so the check runs as an unprivileged user in a child.
  fs::permissions(f.parent, fs::perms(0755));
  fs::permissions(f.install, fs::perms(0755));
  fs::permissions(f.dir.path, fs::perms(0755));
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    // When the test runs as root, the child switches to uid and gid 65534 and exits with 3 if it
    // cannot.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    // Removing write permission from both the installation and its parent makes the folder
    // impossible to replace by rename or by rewrite.
    if (::geteuid() != 0) {
      ::chmod(f.install.c_str(), 0555);  // fails harmlessly when the folder is not ours
      ::chmod(f.parent.c_str(), 0555);
    }
    Status st = check_install_writable(f.install);
    std::string text = error_text(st);
    // The message goes to the parent through the pipe. Exit code 0 means the check refused, as
    // expected.
    if (::write(pipefd[1], text.data(), text.size()) < 0) _exit(4);
    _exit(st ? 1 : 0);
  }
  ::close(pipefd[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  char buf[512] = {0};
  ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  ::close(pipefd[0]);
  ::chmod(f.install.c_str(), 0755);
  ::chmod(f.parent.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << status;
  // A failed or empty read leaves text empty, so the check below fails with an empty message.
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_TRUE(contains(
      text, "The update cannot be installed: " + f.install.string() + " cannot be replaced by this user"))
      << text;
  // Back with normal modes, the same folder passes the check for the test's own user.
  EXPECT_TRUE(check_install_writable(f.install));
}

TEST(UpdateInstall, InABuildFolderTheBuildsOtherFilesStay) {
  UpdateFixture f;
  // A CMakeCache.txt in the parent marks a build folder. Here, files the package lacks, such as
  // quillet_tests, must survive the install, unlike old-only in a plain installation.
  write_file(f.parent / "CMakeCache.txt", "# a build folder\n");
  write_file(f.install / "quillet_tests", "tests");
  auto found = f.check();
  ASSERT_TRUE(found && *found);
  Status st = download_and_install(**found, f.settings(), f.install, {});
  ASSERT_TRUE(st) << error_text(st);
  EXPECT_EQ(read_file(f.install / "quillet"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(f.install / "quillet_tests"), "tests");
  EXPECT_EQ(read_file(f.install / "fonts" / "Inter.ttf"), "font bytes");
}

TEST(UpdateInstall, OnlyTheReleaseTheSignatureNamesIsInstalled) {
  UpdateFixture f;
  // Signs the unchanged package with a chosen trusted comment, so each case differs only in what
  // that comment names.
  auto signed_as = [&](const std::string& comment) { return f.key.sign(f.package, true, comment); };
  struct Case {
    const char* name;
    std::string version, signature, error_part;
  } cases[] = {
      {"an older package replayed under a higher version", "9.9.9",
       signed_as("quillet 0.1.0 linux-x86_64 pkg.tar.gz"),
       "the package is signed as version 0.1.0, but the release manifest offers 9.9.9"},
      {"the running version replayed", "0.3.0", signed_as("quillet 0.2.0 linux-x86_64 pkg.tar.gz"),
       "the package is signed as version 0.2.0"},
      {"a package for another platform", "0.3.0", signed_as("quillet 0.3.0 linux-aarch64 pkg.tar.gz"),
       "the package is signed for linux-aarch64, not for linux-x86_64"},
      {"a package under another name", "0.3.0",
       signed_as("quillet 0.3.0 linux-x86_64 quillet-0.3.0-linux-x86_64.tar.gz"),
       "the package is signed as quillet-0.3.0-linux-x86_64.tar.gz, but the release manifest offers "
       "pkg.tar.gz"},
      {"minisign's own comment", "0.3.0", signed_as("timestamp:1765800000\tfile:pkg.tar.gz"),
       "its signature names no release"},
      {"another program's release", "0.3.0", signed_as("other 0.3.0 linux-x86_64 pkg.tar.gz"),
       "its signature names no release"},
      {"a comment with more words", "0.3.0", signed_as("quillet 0.3.0 linux-x86_64 pkg.tar.gz extra"),
       "its signature names no release"},
  };
  for (const auto& c : cases) {
    f.publish(c.version, f.package, c.signature);
    auto found = f.check();
    ASSERT_TRUE(found && *found) << c.name << ": " << error_text(found);
    Status st = download_and_install(**found, f.settings(), f.install, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(contains(error_text(st), "The update was refused: " + c.error_part))
        << c.name << ": " << error_text(st);
    EXPECT_TRUE(f.old_installation_whole()) << c.name;
    EXPECT_TRUE(leftovers(f.parent, f.install).empty()) << c.name;
  }

  // The signed version must be above the running one, whatever the manifest claimed.
  ReleaseManifest same;
  same.version = "0.3.0";
  same.platform = "linux-x86_64";
  // The URL ends with a query. The success below shows that only the last path part before the
  // query is compared with the signed name.
  same.url = "https://example.org/releases/pkg.tar.gz?sig=1";
  EXPECT_TRUE(contains(
      error_text(check_signed_release("quillet 0.3.0 linux-x86_64 pkg.tar.gz", Update{"0.3.0", same})),
      "version 0.3.0 is not newer than the running version 0.3.0"));
  EXPECT_TRUE(check_signed_release("quillet 0.3.0 linux-x86_64 pkg.tar.gz", Update{"0.2.9", same}));
}

TEST(UpdateCheck, OnlyHttpsAddressesAreFetched) {
  struct Address {
    const char* url;
    // with_loopback is the expected result when plain http to the loopback server is allowed, and
    // without is the result when it is not.
    bool with_loopback, without;
  } addresses[] = {
      {"https://download.quillet.app/desktop/latest.json", true, true},
      {"http://127.0.0.1:8080/latest.json", true, false},
      {"http://127.0.0.1/latest.json", true, false},
      {"http://127.0.0.1", true, false},
      {"http://download.quillet.app/latest.json", false, false},
      {"http://127.0.0.1.example.org/latest.json", false, false},
      {"http://127.0.0.1:80@example.org/latest.json", false, false},
      {"http://127.0.0.1@example.org/latest.json", false, false},
      {"http://127.0.0.1:/latest.json", false, false},
      {"HTTPS://example.org/latest.json", false, false},
      {"https://", false, false},
      {"ftp://example.org/latest.json", false, false},
      {"", false, false},
  };
  for (const auto& a : addresses) {
    EXPECT_EQ(update_address_allowed(a.url, true), a.with_loopback) << a.url;
    EXPECT_EQ(update_address_allowed(a.url, false), a.without) << a.url;
  }

  // Plain http only for the test setting's loopback server.
  json::Value context = json::Object{{"endpoints", json::Array{"http://127.0.0.1:9/latest.json"}}};
  struct Setting {
    const char* env;
    bool loopback;
  } settings[] = {{nullptr, false},
                  {"http://127.0.0.1:9/latest.json", true},
                  {"http://example.org/latest.json", false},
                  {"https://example.org/latest.json", false}};
  // loopback_http is set only when QUILLET_UPDATER_ENDPOINT names a plain http loopback address.
  // The context's own loopback endpoint, used when the variable is unset, does not turn it on.
  for (const auto& s : settings) {
    if (s.env)
      ::setenv("QUILLET_UPDATER_ENDPOINT", s.env, 1);
    else
      ::unsetenv("QUILLET_UPDATER_ENDPOINT");
    EXPECT_EQ(updater_settings(context).loopback_http, s.loopback) << (s.env ? s.env : "the context's");
  }
  ::unsetenv("QUILLET_UPDATER_ENDPOINT");

  UpdateFixture f;
  UpdaterSettings strict = f.settings();
  strict.loopback_http = false;
  // With loopback_http off, the plain http endpoint is refused before any connection is made, as
  // the empty request log shows.
  auto refused = check_for_update(strict, "0.2.0");
  EXPECT_TRUE(contains(error_text(refused), "The update server's address \"" + f.url("/latest.json") +
                                                "\" is not an https:// address"))
      << error_text(refused);
  EXPECT_TRUE(f.server.requests().empty()) << "nothing is fetched from a plain http address";

  // The manifest comes over loopback http, which is allowed, but its package URL is plain http to
  // another host and is refused.
  f.routes.serve("/latest.json",
                 manifest("0.3.0", "http://download.quillet.app/pkg.tar.gz", f.key.sign(f.package)));
  auto plain_package = f.check();
  EXPECT_TRUE(contains(error_text(plain_package),
                       "The update package's address \"http://download.quillet.app/pkg.tar.gz\" is not an "
                       "https:// address"))
      << error_text(plain_package);

  // A redirect leads only to https, also from the loopback server.
  f.routes.set("/latest.json", [&](int fd) {
    HttpTestServer::send_all(
        fd, HttpTestServer::head(302, "Found", 0, "Location: " + f.url("/real.json") + "\r\n"));
  });
  f.routes.serve("/real.json", manifest("0.3.0", f.url("/pkg.tar.gz"), f.key.sign(f.package)));
  auto redirected = f.check();
  EXPECT_TRUE(contains(error_text(redirected), "Could not reach the update server"))
      << error_text(redirected);

  // A handle made elsewhere is checked again before its package is fetched.
  f.publish("0.3.0", f.package, f.key.sign(f.package));
  auto found = f.check();
  ASSERT_TRUE(found && *found) << error_text(found);
  // The request count taken here shows that the install below makes no request at all.
  std::size_t asked = f.server.requests().size();
  // The update was found with loopback allowed but is installed with strict settings. The package
  // URL is checked again and refused.
  Status st = download_and_install(**found, strict, f.install, {});
  EXPECT_TRUE(contains(error_text(st), "The update package's address")) << error_text(st);
  EXPECT_EQ(f.server.requests().size(), asked);
  EXPECT_TRUE(f.old_installation_whole());
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
}

namespace {

// Waits until the client hangs up (or a minute passes): a server that has stopped sending.
void wait_for_hang_up(int fd) {
  char c[4096];
  // Polls 600 times at 100 ms each, up to a minute. It returns when recv reports a close or an
  // error, and any data it receives is discarded.
  for (int i = 0; i < 600; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, c, sizeof c, 0) <= 0) return;
  }
}

// Sends `head`, then `fill` bytes without end until the client hangs up.
void send_without_end(int fd, const std::string& head, char fill) {
  HttpTestServer::send_all(fd, head);
  std::string piece(1 << 16, fill);
  // MSG_NOSIGNAL makes a closed peer produce an error that ends the loop, instead of a SIGPIPE
  // that would end the test process.
  while (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
  }
}

// With no Content-Length, the body ends only when the connection closes, so the client must
// enforce its size limit while reading.
std::string head_without_length() { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"; }

}  // namespace

TEST(UpdateLimits, StalledEndlessAndShortChangingServersAreLeft) {
  UpdateFixture f;
  // The package limit is 1 MiB, a stall is one second without data, and connecting may take up to
  // five seconds.
  f.limits.package_bytes = 1 << 20;
  f.limits.connect_seconds = 5;
  f.limits.stall_seconds = 1;
  const std::string good_manifest = manifest("0.3.0", f.url("/pkg.tar.gz"), f.key.sign(f.package));
  using Answer = std::function<void(int fd)>;
  Answer stall_before_head = [](int fd) { wait_for_hang_up(fd); };
  auto stall_after = [](std::string body, std::size_t sent) {
    return Answer([body, sent](int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", body.size()) + body.substr(0, sent));
      wait_for_hang_up(fd);
    });
  };
  auto short_change = [](std::string body, std::size_t sent) {
    return Answer([body, sent](int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", body.size()) + body.substr(0, sent));
    });
  };
  // Sends only a head claiming length bytes, so a client that trusts the claim can refuse before
  // reading anything.
  auto declare = [](std::uint64_t length) {
    return Answer(
        [length](int fd) { HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", length)); });
  };

  struct Case {
    const char* name;
    Answer manifest, package;  // the package's answer only when the manifest is the good one
    std::string error_part;
  } cases[] = {
      {"an endless manifest", [](int fd) { send_without_end(fd, head_without_length(), ' '); }, nullptr,
       "The release manifest is larger than 1 MiB"},
      {"a manifest declared too large", declare(std::uint64_t(1) << 31), nullptr,
       "The release manifest is larger than 1 MiB"},
      {"a manifest that never comes", stall_before_head, nullptr, "Could not reach the update server"},
      {"a manifest that stops", stall_after(good_manifest, 20), nullptr,
       "The release manifest did not arrive whole"},
      {"a manifest cut short", short_change(good_manifest, 20), nullptr,
       "The release manifest did not arrive whole"},
      {"an endless package", nullptr, [](int fd) { send_without_end(fd, head_without_length(), 'p'); },
       "The update package is larger than 1 MiB"},
      {"a package declared too large", nullptr, declare(std::uint64_t(1) << 40),
       "The update package is larger than 1 MiB"},
      {"a package that never comes", nullptr, stall_before_head, "Could not reach the update server"},
      {"a package that stops", nullptr, stall_after(f.package, f.package.size() / 2),
       "The update download was interrupted"},
      {"a package cut short", nullptr, short_change(f.package, f.package.size() / 2),
       "The update download was interrupted"},
  };
  for (const auto& c : cases) {
    // Each case starts from good answers and then replaces only the manifest route or only the
    // package route. Earlier cases' routes therefore do not carry over.
    f.routes.serve("/pkg.tar.gz", f.package);
    if (c.manifest)
      f.routes.set("/latest.json", c.manifest);
    else
      f.routes.serve("/latest.json", good_manifest);
    if (c.package) f.routes.set("/pkg.tar.gz", c.package);
    auto found = f.check();
    std::string error;
    // A bad manifest fails the check itself, while a bad package fails only at install after a
    // successful check.
    if (c.manifest) {
      ASSERT_FALSE(found) << c.name;
      error = error_text(found);
    } else {
      ASSERT_TRUE(found && *found) << c.name << ": " << error_text(found);
      error = error_text(download_and_install(**found, f.settings(), f.install, {}));
    }
    EXPECT_TRUE(contains(error, c.error_part)) << c.name << ": " << error;
    EXPECT_TRUE(f.old_installation_whole()) << c.name;
    EXPECT_TRUE(leftovers(f.parent, f.install).empty()) << c.name;
  }
}

// A server that sends just fast enough never to stall is still left once the download has
// taken the time its declared size allows; without a declared size, the largest allowed.
TEST(UpdateLimits, ATrickledPackageIsLeftAtItsTimeLimit) {
  UpdateLimits limits;
  limits.package_bytes = 4 << 20;
  limits.package_seconds = 10;
  limits.package_bytes_per_second = 1 << 20;
  // As these four cases trace, the limit is package_seconds plus the declared size divided by the
  // rate, with the size capped at package_bytes. A declared 1 MiB gives 10 + 1 = 11, a declared 0
  // gives 10, and both an unknown size and a 2^40-byte claim use the 4 MiB cap, giving 10 + 4 =
  // 14.
  EXPECT_EQ(package_time_limit_seconds(limits, std::uint64_t{1} << 20), 11);
  EXPECT_EQ(package_time_limit_seconds(limits, 0), 10);
  EXPECT_EQ(package_time_limit_seconds(limits, std::nullopt), 14);
  EXPECT_EQ(package_time_limit_seconds(limits, std::uint64_t{1} << 40), 14) << "the cap bounds a large claim";

  UpdateFixture f;
  f.limits.package_seconds = 2;
  // The stall limit is set far above the time limit, so only the whole-download time limit can end
  // this transfer.
  f.limits.stall_seconds = 30;
  // The server's thread may still be sending once the fixture's package is gone: it sends a copy.
  f.routes.set("/pkg.tar.gz", [package = f.package](int fd) {
    HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", package.size()));
    // Some 2 KiB a second, above the stall limit, until the client hangs up.
    for (std::size_t i = 0; i < package.size(); i += 200) {
      if (::send(fd, package.data() + i, std::min<std::size_t>(200, package.size() - i), MSG_NOSIGNAL) <= 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto found = f.check();
  ASSERT_TRUE(found && *found) << error_text(found);
  auto began = std::chrono::steady_clock::now();
  std::string error = error_text(download_and_install(**found, f.settings(), f.install, {}));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(contains(error, "The update download took longer than 2 seconds")) << error;
  // The client must leave soon after its 2-second limit rather than wait for the trickle to end.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(f.old_installation_whole());
  EXPECT_TRUE(leftovers(f.parent, f.install).empty());
}

TEST(UpdateInstall, WorkFoldersGoOnlyWhenNoUpdateHoldsThem) {
  UpdateFixture f;
  // One a killed update left (made in a child that is gone), one a running update holds, a
  // link and a file of the same shape, and the user's own folder beside them.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child makes a work folder and writes into it. Its holder is never destroyed, so the
    // folder stays behind as a kill would leave it.
    auto work = make_update_work_dir(f.install);
    if (!work) _exit(2);
    write_file(work->path() / "package", "half a package");
    std::_Exit(0);  // as a kill would: nothing unwinds
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Exactly one work folder is left beside the installation, the one from the child that is gone.
  ASSERT_EQ(leftovers(f.parent, f.install).size(), 1u);
  // Making a new work folder also clears folders that no running update holds, so only the new one
  // remains.
  auto live = make_update_work_dir(f.install);
  ASSERT_TRUE(live) << error_text(live);
  EXPECT_EQ(leftovers(f.parent, f.install), std::vector<std::string>{live->path().filename().string()})
      << "the killed update's folder goes";
  write_file(live->path() / "package", "downloading");
  fs::create_directories(f.dir / "elsewhere");
  write_file(f.dir / "elsewhere" / "keep", "x");
  // A link and a plain file with work-folder-like names, and a user folder with a similar name.
  // None of these may be removed, and nothing through the link may be touched.
  fs::create_directory_symlink(f.dir / "elsewhere", f.parent / ".quillet.update-link00");
  write_file(f.parent / ".quillet.update-file00", "x");
  fs::create_directories(f.parent / "quillet.update-mine");

  // A second update (of this copy or another) and the next start keep what is held.
  auto second = make_update_work_dir(f.install);
  ASSERT_TRUE(second) << error_text(second);
  remove_update_leftovers(f.install);
  EXPECT_EQ(read_file(live->path() / "package"), "downloading");
  EXPECT_TRUE(fs::is_directory(second->path()));
  EXPECT_EQ(read_file(f.dir / "elsewhere" / "keep"), "x");
  EXPECT_TRUE(fs::exists(f.parent / ".quillet.update-file00"));
  EXPECT_TRUE(fs::is_directory(f.parent / "quillet.update-mine"));

  // Done with, a work folder goes with its holder; one still held stays.
  fs::path done = second->path();
  { UpdateWorkDir gone = std::move(*second); }
  EXPECT_FALSE(fs::exists(done));
  fs::path held = live->path();
  // live still holds its folder, so a cleanup now must keep it.
  remove_update_leftovers(f.install);
  EXPECT_TRUE(fs::exists(held));
}
