/*
 * Checks RFC 3339 date-times and reads a release manifest. The JSON is read strictly with
 * "platforms" kept raw. After that the version, the date and the entry for one platform are
 * checked, and that entry is read with a second strict struct reader. The result is returned only
 * when every check passes.
 */
#include "update/manifest.hpp"

#include "base/json.hpp"

namespace quillet {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // The bounds test comes before any indexing, so a short string fails instead of reading past its
  // end; "2026" gives 2026.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A year divisible by 100 is leap only when also divisible by 400.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Entry {
  // Holds the platform entry's strings until the address is checked, so m gets them only on
  // success.
  std::string url, signature;
};

AppError unreadable(const std::string& why) {
  return AppError::other("The update manifest could not be read: " + why);
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // digits(s, 0, 4) guarantees four characters and the size test guarantees 20 before s[4] and
  // later indexes are read; 20 is the length of the shortest form, with seconds and "Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Day 29 of month 2 passes only when is_leap holds for the year.
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0)) return false;
  if (h > 23 || mi > 59 || sec > 60) return false;  // 60: a leap second
  std::size_t i = 19;
  // A dot must be followed by at least one digit; any number of fraction digits is allowed.
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int oh, om;
  // The offset must be exactly six characters and end the text, which also keeps s[i + 3] in
  // range; for "…:00.25+02:00", i is 22 and the size 28.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, oh) && s[i + 3] == ':' &&
         digits(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

Result<ReleaseManifest> read_manifest(std::string_view text, std::string_view platform) {
  ReleaseManifest m;
  json::Value platforms;
  json::Reader r(text);
  // "notes" and "pub_date" may be absent; "platforms" is taken as a raw value, so only the entry
  // for this platform is validated.
  bool ok = r.read_struct(
                "struct Manifest",
                {
                    {"version", [&](json::Reader& x) { return x.read_string(m.version); }},
                    {"notes", [&](json::Reader& x) { return x.read_optional_string(m.notes); }, true},
                    {"pub_date", [&](json::Reader& x) { return x.read_optional_string(m.pub_date); }, true},
                    {"platforms", [&](json::Reader& x) { return x.read_value(platforms); }},
                }) &&
            r.end();
  // The reader's own error text is used when there is one, else "malformed".
  if (!ok) return unreadable(r.error() ? r.error()->to_string() : "malformed");

  auto v = parse_semver(m.version);
  if (!v) return unreadable("\"" + m.version + "\" is not a semantic version");
  m.semver = *v;
  if (m.pub_date && !is_rfc3339(*m.pub_date))
    return unreadable("\"" + *m.pub_date + "\" is not an RFC 3339 date");
  if (!platforms.as_object()) return unreadable("\"platforms\" is not an object");

  const json::Value* entry = platforms.get(platform);
  // A missing platform gets its own message, separate from the "could not be read" errors.
  if (!entry)
    return AppError::other("The update manifest has no package for this platform (" + std::string(platform) +
                           ")");
  Entry e;
  json::Error err;
  // Runs a struct reader over the stored value; its failure text comes back through err.
  bool read = json::read_from_value(
      *entry,
      [&](json::Reader& x) {
        return x.read_struct("struct Platform",
                             {
                                 {"url", [&](json::Reader& y) { return y.read_string(e.url); }},
                                 {"signature", [&](json::Reader& y) { return y.read_string(e.signature); }},
                             });
      },
      err);
  if (!read) return unreadable("platform " + std::string(platform) + ": " + err.to_string());
  // Only the scheme prefix is checked; the rest of the address is not parsed here.
  if (!e.url.starts_with("https://") && !e.url.starts_with("http://"))
    return unreadable("the package address \"" + e.url + "\" is not a web address");
  m.platform = std::string(platform);
  m.url = std::move(e.url);
  m.signature = std::move(e.signature);
  return m;
}

}  // namespace quillet
