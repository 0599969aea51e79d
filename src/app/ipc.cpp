/*
 * Implements the Args readers. Each typed reader sends its key through read_member with the
 * matching json::Reader method, so a missing key fails through missing() and an unreadable one
 * through invalid().
 */
#include "app/ipc.hpp"

#include <charconv>

namespace quillet {

AppError Args::missing(std::string_view key) const {
  return AppError::other("command " + command + " missing required key " + std::string(key));
}

AppError Args::invalid(std::string_view key, const std::string& reason) const {
  return AppError::other("invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason);
}

Result<std::string> Args::string(std::string_view key) const {
  return read_with(key, &json::Reader::read_string);
}
Result<bool> Args::boolean(std::string_view key) const { return read_with(key, &json::Reader::read_bool); }
Result<double> Args::f64(std::string_view key) const { return read_with(key, &json::Reader::read_f64); }
Result<std::uint32_t> Args::u32(std::string_view key) const {
  return read_with(key, &json::Reader::read_u32);
}
Result<std::uint64_t> Args::u64(std::string_view key) const {
  return read_with(key, &json::Reader::read_u64);
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const json::Value* v = args.get(key);
  // An absent or null member is an empty optional, not a missing-key failure.
  if (!v || v->is_null()) return std::optional<std::string>{};
  return read_with(key, &json::Reader::read_optional_string);
}

Result<Channel> Args::channel(std::string_view key) const {
  auto s = string(key);
  if (!s) return std::move(s).error();
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::string_view text = *s;
  std::uint64_t id = 0;
  // "__CHANNEL__:42" gives channel 42 on this call's sink; "__CHANNEL__:", "__CHANNEL__:4x" or a
  // number too large for 64 bits fail through invalid().
  if (text.substr(0, prefix.size()) == prefix) {
    auto digits = text.substr(prefix.size());
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty())
      return Channel(channels, id);
  }
  return invalid(key, "invalid channel value `" + *s + "`, expected a string in the `" + std::string(prefix) +
                          "ID` format");
}

std::optional<std::string> Args::header(std::string_view name) const {
  // The first header whose name matches exactly; names are compared as given, so callers pass
  // lower case.
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace quillet
