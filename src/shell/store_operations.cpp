// The key-value store files in the data folder.

#include <array>

#include "app/dirs.hpp"
#include "shell/kv_store.hpp"
#include "shell/operation_table.hpp"

namespace quillet {

namespace {

// These argument records are read by `read_args` through `keys()`, which pairs each JSON key with
// a member. A missing or mistyped key fails the call before the body runs.
struct StoreArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple(arg("path", &StoreArgs::path)); }
};

struct StoreKeyArgs {
  std::string path;
  std::string key;
  static constexpr auto keys() {
    return std::tuple(arg("path", &StoreKeyArgs::path), arg("key", &StoreKeyArgs::key));
  }
};

struct StoreSetArgs {
  std::string path;
  std::string key;
  json::Value value;
  static constexpr auto keys() {
    return std::tuple(arg("path", &StoreSetArgs::path), arg("key", &StoreSetArgs::key),
                      arg("value", &StoreSetArgs::value));
  }
};

// Lives only for one call: every operation reads the file again, and each change writes the whole
// object back.
struct OpenStore {
  std::filesystem::path file;
  json::Value object;
};

// The store file named `name` in the data folder, read; none when it fails (answered).
std::optional<OpenStore> open_store(const std::string& name, const Reply& reply) {
  // The name is checked before it is joined onto the data folder. Each failure path replies with
  // its error and returns nullopt, so callers just return.
  if (!store_name_ok(name)) {
    reply(AppError::other("invalid store name: " + name));
    return std::nullopt;
  }
  auto dir = app_data_dir();
  if (!dir) {
    reply(dir.error());
    return std::nullopt;
  }
  auto file = *dir / name;
  auto current = store_read(file);
  if (!current) {
    reply(current.error());
    return std::nullopt;
  }
  return OpenStore{std::move(file), std::move(*current)};
}

// Replies only on failure; the caller answers on success, so each call gets exactly one reply.
bool saved(const OpenStore& store, const Reply& reply) {
  auto st = store_write(store.file, store.object);
  if (!st) reply(st.error());
  return static_cast<bool>(st);
}

// Every change is saved at once, so loading and saving only check the file.
void store_load(const StoreArgs& a, Reply reply) {
  // Both "store.load" and "store.save" come here: reading the file successfully is the whole
  // check.
  if (open_store(a.path, reply)) answer(reply, nullptr);
}

void store_get(const StoreKeyArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  const json::Value* v = store->object.get(a.key);
  answer(reply, v ? *v : json::Value());
}

void store_entries(const StoreArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  json::Array out;
  // Each entry becomes a two-element array [key, value], in the order the object iterates.
  for (const auto& [k, v] : *store->object.as_object()) out.emplace_back(json::Array{json::Value(k), v});
  answer(reply, out);
}

void store_set(const StoreSetArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  store_put(store->object, a.key, a.value);
  if (saved(*store, reply)) answer(reply, nullptr);
}

void store_delete(const StoreKeyArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  bool removed = store_remove(store->object, a.key);
  // If the key was absent, the answer is false and nothing is written. If it was removed, the file
  // is written and true is answered only when the write succeeds; otherwise `saved` has already
  // replied with the error.
  if (!removed || saved(*store, reply)) answer(reply, removed);
}

// Every row blocks, so all store calls run on the ordered pool in call order: a set followed by a
// get sees the write.
constexpr std::array kOperations = {
    blocking_operation<store_load>("store.load"),       blocking_operation<store_get>("store.get"),
    blocking_operation<store_set>("store.set"),         blocking_operation<store_delete>("store.delete"),
    blocking_operation<store_entries>("store.entries"), blocking_operation<store_load>("store.save"),
};

}  // namespace

OperationTable store_operations() { return kOperations; }

}  // namespace quillet
