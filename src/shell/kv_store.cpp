#include "shell/kv_store.hpp"

#include "app/own_files.hpp"
#include "app/staged_write.hpp"
#include "base/utf8.hpp"

namespace quillet {

bool store_name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<json::Value> store_read(const std::filesystem::path& file) {
  auto text = read_own_file(file);
  json::Value v;
  if (text && !*text) return json::Value(json::Object{});
  json::Error err;
  if (text && is_valid_utf8(**text) && json::parse(**text, v, err) && v.as_object()) return v;
  // Kept aside, so that the next change starts a fresh store instead of failing or
  // overwriting what the user had in it.
  auto kept = set_aside_unreadable(file);
  if (!kept) return std::move(kept).error();
  return json::Value(json::Object{});
}

Status store_write(const std::filesystem::path& file, const json::Value& object) {
  // Replaced whole, so a crash never leaves half a store.
  return write_file_atomic(file, json::to_pretty_string(object));
}

void store_put(json::Value& object, const std::string& key, json::Value value) {
  auto* o = std::get_if<json::Object>(&object.v);
  if (!o) return;
  for (auto& [k, v] : *o)
    if (k == key) {
      v = std::move(value);
      return;
    }
  o->emplace_back(key, std::move(value));
}

bool store_remove(json::Value& object, std::string_view key) {
  auto* o = std::get_if<json::Object>(&object.v);
  if (!o) return false;
  for (auto it = o->begin(); it != o->end(); ++it)
    if (it->first == key) {
      o->erase(it);
      return true;
    }
  return false;
}

}  // namespace quillet
