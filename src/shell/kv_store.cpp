#include "shell/kv_store.hpp"

#include "app/staged_write.hpp"
#include "base/fs.hpp"

namespace quillet {

bool store_name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<json::Value> store_read(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return json::Value(json::Object{});
  auto text = read_file(file);
  if (!text) return std::move(text).error();
  json::Value v;
  json::Error err;
  if (!json::parse(*text, v, err)) return AppError::other("invalid store file: " + err.to_string());
  if (!v.as_object()) return AppError::other("invalid store file: not an object");
  return v;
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
