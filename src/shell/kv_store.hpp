#pragma once

// The key-value store: one JSON object per store file in the data folder, written
// pretty-printed after every change.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace quillet {

// A store is named by a plain file name ("style-presets.json"); anything with a folder
// part could leave the data folder, so it is refused.
bool store_name_ok(std::string_view name);

// The store's object; an absent file is an empty store, and so is one that cannot be read,
// after it was set aside.
Result<json::Value> store_read(const std::filesystem::path& file);
Status store_write(const std::filesystem::path& file, const json::Value& object);

// Sets `key` in the object (replacing its value in place) or removes it.
void store_put(json::Value& object, const std::string& key, json::Value value);
bool store_remove(json::Value& object, std::string_view key);

}  // namespace quillet
