#pragma once

// The form in which a module lists the calls it answers: one row per call, naming it, the
// record its arguments are read into and the body that runs with that record. The
// arguments are read by the strict readers of `Args`, key by key in the record's order,
// before the body starts, so a missing or ill-typed argument fails the call and nothing
// else happens. The back end's commands and the shell's operations both use it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/ipc.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

namespace quillet {

using JsonText = std::string;  // the compact JSON text of an answer

inline JsonText json_answer(const json::Value& v) { return json::to_string(v); }

namespace args_detail {
// The type a member's value is read as: an optional's value type, else its own.
template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};
}  // namespace args_detail

// One key of an argument record: its name, the member it fills and, for a member that is
// a document with a reader of its own (a project), that reader. A member that is an
// optional is none when the key is absent or null.
template <class R, class T>
struct ArgKey {
  std::string_view key;
  T R::*member;
  bool (*read)(json::Reader&, typename args_detail::Unwrapped<T>::type&) = nullptr;
};

template <class R, class T>
constexpr ArgKey<R, T> arg(std::string_view key, T R::*member) {
  return {key, member, nullptr};
}
template <class R, class T>
constexpr ArgKey<R, T> arg(std::string_view key, T R::*member,
                           bool (*read)(json::Reader&, typename args_detail::Unwrapped<T>::type&)) {
  return {key, member, read};
}

// A record inside the arguments (a request, a list's element) is declared the same way, with
// keys() and the name its errors give it (`kRecordName`, as "struct ExportRequest"). It is
// read whole by the strict reader: as an object (every key required, others skipped) or as
// an array of its values in key order.
template <class R>
bool read_record(json::Reader& r, R& out);

namespace args_detail {
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
}  // namespace args_detail

// One value inside the arguments, by its type.
template <class T>
bool read_member(json::Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.read_f64(out);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return r.read_u32(out);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.read_u64(out);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return r.read_value(out);
  } else if constexpr (args_detail::IsList<T>::value) {
    return r.read_seq([&](json::Reader& e) {
      typename T::value_type v{};
      if (!read_member(e, v)) return false;
      out.push_back(std::move(v));
      return true;
    });
  } else {
    return read_record(r, out);
  }
}

template <class R>
bool read_record(json::Reader& r, R& out) {
  // Kept here: the fields refer to the keys while the record is read.
  const auto keys = R::keys();
  std::vector<json::Reader::Field> fields;
  std::apply(
      [&](const auto&... k) {
        (fields.push_back({k.key, [&out, &k](json::Reader& x) { return read_member(x, out.*k.member); }}),
         ...);
      },
      keys);
  return r.read_struct(R::kRecordName, fields);
}

// The record of a call without arguments.
struct NoArgs {
  static constexpr auto keys() { return std::tuple<>(); }
};

namespace args_detail {

template <class T>
bool take(Result<T> r, T& out, std::optional<AppError>& err) {
  if (!r) {
    err = std::move(r).error();
    return false;
  }
  out = std::move(*r);
  return true;
}

// Reads one value (not an optional) from `key`: a record through its reader, the plain
// types through the reader of their kind.
template <class T>
bool read_value(const Args& a, std::string_view key, T& out, bool (*read)(json::Reader&, T&),
                std::optional<AppError>& err) {
  if constexpr (std::is_same_v<T, std::string>) {
    return take(a.string(key), out, err);
  } else if constexpr (std::is_same_v<T, bool>) {
    return take(a.boolean(key), out, err);
  } else if constexpr (std::is_same_v<T, double>) {
    return take(a.f64(key), out, err);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return take(a.u32(key), out, err);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return take(a.u64(key), out, err);
  } else if constexpr (std::is_same_v<T, Channel>) {
    return take(a.channel(key), out, err);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    // Any value; an absent one is null, as the page drops members that are undefined.
    const json::Value* v = a.args.get(key);
    out = v ? json::expanded(*v) : json::Value();
    return true;
  } else if constexpr (IsList<T>::value || requires { T::keys(); }) {
    return take(a.record<T>(key, read ? read : &read_member<T>), out, err);
  } else {
    return take(a.record<T>(key, read), out, err);
  }
}

template <class R, class T>
bool read_key(const Args& a, const ArgKey<R, T>& k, R& record, std::optional<AppError>& err) {
  T& out = record.*k.member;
  if constexpr (Unwrapped<T>::optional) {
    // Absent or null is none; anything else must be the value's type.
    const json::Value* v = a.args.get(k.key);
    if (!v || v->is_null()) {
      out.reset();
      return true;
    }
    using V = typename Unwrapped<T>::type;
    V value{};
    if (!read_value<V>(a, k.key, value, k.read, err)) return false;
    out = std::move(value);
    return true;
  } else {
    return read_value<T>(a, k.key, out, k.read, err);
  }
}

}  // namespace args_detail

// Reads a call's argument record: through the record's own `read` when it has one (for
// what is not a key, such as a raw body), else key by key, stopping at the first failure.
template <class R>
Result<R> read_args(Args& a) {
  if constexpr (requires { R::read(a); }) {
    return R::read(a);
  } else {
    R out{};
    std::optional<AppError> err;
    std::apply([&](const auto&... k) { (void)(true && ... && args_detail::read_key(a, k, out, err)); },
               R::keys());
    if (err) return std::move(*err);
    return out;
  }
}

// ---- The back end's commands ----------------------------------------------------------

// One command. A "now" body runs on the thread that delivers the call (the window's main
// thread) and answers before the dispatcher returns, so it never blocks. A body that may
// block (the disk, a child, a long computation) says so (`blocks`): it runs on the blocking
// pool, in call order with the others that do, and answers from there. A "task" body runs
// on the runtime and answers when it ends. A cancellable task gets a cancel handle of its
// own when the call arrives (`Args::cancel`), under the run id the call brings as "runId"
// (or one made for it); `subject`, when set, names the argument that a cancel may name
// instead of the run (a model's "id").
struct CommandEntry {
  std::string_view name;
  Result<JsonText> (*now)(AppState&, Args&) = nullptr;
  rt::Task<Result<JsonText>> (*task)(AppState&, Args) = nullptr;
  bool cancellable = false;
  std::string_view subject = {};
  bool blocks = false;
};

using CommandTable = std::span<const CommandEntry>;

namespace args_detail {

template <class F>
struct BodyRecord;
template <class R>
struct BodyRecord<Result<JsonText> (*)(AppState&, const R&)> {
  using type = R;
};
template <class R>
struct BodyRecord<rt::Task<Result<JsonText>> (*)(AppState&, R)> {
  using type = R;
};
template <class R>
struct BodyRecord<rt::Task<Result<JsonText>> (*)(AppState&, R, CancelHandle)> {
  using type = R;
};

template <auto Body>
Result<JsonText> run_now(AppState& state, Args& a) {
  auto record = read_args<typename BodyRecord<decltype(Body)>::type>(a);
  // The arguments' text is let go once read: a saved project is large.
  a.args = json::Value();
  if (!record) return std::move(record).error();
  return Body(state, *record);
}

template <auto Body>
rt::Task<Result<JsonText>> run_task(AppState& state, Args a) {
  auto record = read_args<typename BodyRecord<decltype(Body)>::type>(a);
  a.args = json::Value();
  if (!record) co_return std::move(record).error();
  // Named, not a temporary inside the co_await: GCC 12 mishandles those.
  if constexpr (std::is_invocable_v<decltype(Body), AppState&, typename BodyRecord<decltype(Body)>::type,
                                    CancelHandle>) {
    auto body = Body(state, std::move(*record), std::move(a.cancel));
    co_return co_await std::move(body);
  } else {
    auto body = Body(state, std::move(*record));
    co_return co_await std::move(body);
  }
}

}  // namespace args_detail

// A row for a body `Result<JsonText> body(AppState&, const Record&)`.
template <auto Body>
constexpr CommandEntry now(std::string_view name) {
  return {name, &args_detail::run_now<Body>, nullptr, false, {}};
}

// A row for a body as now's that may block: it runs on rt::ordered_blocking().
template <auto Body>
constexpr CommandEntry blocking(std::string_view name) {
  CommandEntry row = now<Body>(name);
  row.blocks = true;
  return row;
}

// A row for a body `rt::Task<Result<JsonText>> body(AppState&, Record)`; the arguments are read
// inside the task.
template <auto Body>
constexpr CommandEntry task(std::string_view name) {
  return {name, nullptr, &args_detail::run_task<Body>, false, {}};
}

// A row for a body `rt::Task<Result<JsonText>> body(AppState&, Record, CancelHandle)`: the call
// can be cancelled from the moment it arrives.
template <auto Body>
constexpr CommandEntry cancellable_task(std::string_view name, std::string_view subject = {}) {
  return {name, nullptr, &args_detail::run_task<Body>, true, subject};
}

// The answer of the commands that count bytes: the count as a JSON number, or the error.
inline Result<JsonText> respond_u64_result(Result<std::uint64_t> r) {
  if (!r) return std::move(r).error();
  return json_answer(*r);
}

}  // namespace quillet
