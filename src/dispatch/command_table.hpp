#pragma once
// The command table: one declarative row per command (name, mode, parameters
// in declared order, worker). Each row's wrapper decodes the parameters with
// the bridge's rules, calls the worker and replies.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "dispatch/command_call.hpp"
#include "host/app_handle.hpp"

namespace velko {

enum class Mode { sync, async };

// What an asynchronous command answers when its blocking part faults.
enum class FaultAnswer { reject, null, zero };

// ---- decoding of caller-supplied values --------------------------------------

// `Decode<T>::from(member)` reads one member; the error is the decoder's
// reason text. `member` is never null here: absence is handled by `Arg`.
template <class T>
struct Decode;

std::string invalid_type(const Record& found, std::string_view expected);
std::string invalid_value(const Record& found, std::string_view expected);

template <>
struct Decode<std::string> {
  static std::expected<std::string, std::string> from(const Record& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static std::expected<bool, std::string> from(const Record& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Decode<std::int32_t> {
  static std::expected<std::int32_t, std::string> from(const Record& v);
};
template <>
struct Decode<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> from(const Record& v);
};
template <>
struct Decode<double> {
  static std::expected<double, std::string> from(const Record& v);
};

// Any JSON value; objects keep their keys sorted by bytes.
template <>
struct Decode<Json> {
  static std::expected<Json, std::string> from(const Record& v) { return to_free_form(v); }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Record& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = Decode<T>::from(element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Optional values: absent and null are both "none".
template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const Record& v) {
    if (v.is_null()) return std::optional<T>{};
    auto item = Decode<T>::from(v);
    if (!item) return std::unexpected(item.error());
    return std::optional<T>(std::move(*item));
  }
};

// ---- parameters -----------------------------------------------------------

struct Invocation {
  const CommandCall& call;
  AppHandle& app;
};

// A caller-supplied parameter read from the member named `key`.
template <class T>
struct Arg {
  std::string_view key;
  using Slot = T;

  std::expected<T, std::string> decode(const Invocation& in) const {
    const Record* member = nullptr;
    if (in.call.arguments.is_object()) {
      if (auto it = in.call.arguments.find(std::string(key)); it != in.call.arguments.end()) member = &*it;
    }
    const auto fail = [&](const std::string& reason) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, in.call.name, reason));
    };
    if (in.call.bytes_payload) {
      return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              in.call.name, key));
    }
    if (member == nullptr) {
      if constexpr (is_optional<T>::value) {
        return T{};
      } else {
        return fail(fmt::format("command {} missing required key {}", in.call.name, key));
      }
    }
    auto value = Decode<T>::from(*member);
    if (!value) return fail(value.error());
    return std::move(*value);
  }
  static T&& pass(T& slot) { return std::move(slot); }

 private:
  template <class U>
  struct is_optional : std::false_type {};
  template <class U>
  struct is_optional<std::optional<U>> : std::true_type {};
};

template <class T>
Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

// The application handle, supplied by the framework.
struct AppParam {
  using Slot = AppHandle*;
  std::expected<AppHandle*, std::string> decode(const Invocation& in) const { return &in.app; }
  static AppHandle& pass(AppHandle* slot) { return *slot; }
};
// Rows name it `app`; each registration function brings it in with
// `using injected::app;` so that the name does not clash with the many
// parameters called `app` elsewhere.
namespace injected {
inline constexpr AppParam app{};
}

// A managed state, supplied by the framework; `key` only names it in the error.
template <class S>
struct StateParam {
  std::string_view key;
  using Slot = std::shared_ptr<S>;
  std::expected<std::shared_ptr<S>, std::string> decode(const Invocation& in) const {
    if (auto state = in.app.states().get<S>()) return state;
    return std::unexpected(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
        in.call.name));
  }
  static S& pass(std::shared_ptr<S>& slot) { return *slot; }
};

template <class S>
StateParam<S> state(std::string_view key) {
  return StateParam<S>{key};
}

// The call's responder, for a worker whose answer comes later (from a
// callback or another thread); such a worker returns `Deferred`.
struct ResponderParam {
  using Slot = Responder;
  std::expected<Responder, std::string> decode(const Invocation& in) const { return in.call.responder; }
  static const Responder& pass(const Responder& slot) { return slot; }
};
namespace injected {
inline constexpr ResponderParam responder{};
}

// ---- results --------------------------------------------------------------

// What a worker returns when it answers through its responder itself: the
// table then sends nothing, and nobody treats the return as a missing answer.
struct Deferred {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
Record reply_value(const T& value);

inline Record reply_value_of(const Record& value) { return value; }
inline Record reply_value_of(const Json& value) { return to_record(value); }
inline Record reply_value_of(const std::string& value) { return Record(value); }
inline Record reply_value_of(bool value) { return Record(value); }
inline Record reply_value_of(std::int32_t value) { return Record(value); }
inline Record reply_value_of(std::int64_t value) { return Record(value); }
inline Record reply_value_of(std::uint64_t value) { return Record(value); }
inline Record reply_value_of(double value) { return Record(value); }
inline Record reply_value_of(float value) { return f32_value(value); }
template <class T>
Record reply_value_of(const std::optional<T>& value) {
  return value ? reply_value(*value) : Record(nullptr);
}
template <class T>
Record reply_value_of(const std::vector<T>& values) {
  Record out = Record::array();
  for (const auto& v : values) out.push_back(reply_value(v));
  return out;
}
// Records provide `Record to_json_record(const T&)`, found by argument lookup.
template <class T>
requires requires(const T& t) { to_json_record(t); }
Record reply_value_of(const T& value) { return to_json_record(value); }

template <class T>
Record reply_value(const T& value) {
  return reply_value_of(value);
}

// Text results (documents, base64 audio and images) go straight to the
// writer without a JSON value in between.
template <class T>
std::string reply_text(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::string out;
    append_json_string(out, value);
    return out;
  } else {
    return to_compact(reply_value(value));
  }
}

template <class R>
void send_reply(const Responder& responder, R&& result) {
  using Result = std::remove_cvref_t<R>;
  if constexpr (is_expected<Result>::value) {
    if (!result) {
      responder.reject_text(result.error());
    } else if constexpr (std::is_void_v<typename Result::value_type>) {
      responder.resolve("null");
    } else {
      responder.resolve(reply_text(*result));
    }
  } else {
    responder.resolve(reply_text(result));
  }
}

// ---- rows -------------------------------------------------------------------

struct CommandRow {
  std::string name;
  Mode mode = Mode::sync;
  FaultAnswer fault = FaultAnswer::reject;
  // Decodes, runs and replies; for asynchronous rows this is the task body.
  std::function<void(const Invocation&)> run;
  // The worker returns `Deferred`: the call may still be unanswered when `run` returns.
  bool answers_later = false;
};

class CommandTable {
 public:
  template <class Worker, class... Params>
  void add(std::string name, Mode mode, Worker worker, Params... params) {
    add_row(CommandRow{name, mode, FaultAnswer::reject, make_wrapper(std::move(worker), std::move(params)...),
                       answers_later<Worker, Params...>});
  }
  // An asynchronous row whose blocking part answers `fault` when it faults.
  template <class Worker, class... Params>
  void add_async(std::string name, FaultAnswer fault, Worker worker, Params... params) {
    add_row(CommandRow{name, Mode::async, fault, make_wrapper(std::move(worker), std::move(params)...),
                       answers_later<Worker, Params...>});
  }

  const CommandRow* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return rows_.size(); }

 private:
  void add_row(CommandRow row);

  template <class Worker, class... Params>
  using WorkerResult = decltype(std::declval<const Worker&>()(Params::pass(std::declval<typename Params::Slot&>())...));
  template <class Worker, class... Params>
  static constexpr bool answers_later = std::is_same_v<WorkerResult<Worker, Params...>, Deferred>;

  template <class Worker, class... Params>
  static std::function<void(const Invocation&)> make_wrapper(Worker worker, Params... params) {
    return [worker = std::move(worker), ... params = std::move(params)](const Invocation& in) {
      std::tuple<std::optional<typename Params::Slot>...> slots;
      std::string error;
      run_decoded(in, worker, slots, error, std::index_sequence_for<Params...>{}, params...);
    };
  }

  template <class Worker, class Slots, std::size_t... I, class... Params>
  static void run_decoded(const Invocation& in, const Worker& worker, Slots& slots, std::string& error,
                          std::index_sequence<I...>, const Params&... params) {
    // Decode in declared order; the first failure answers and nothing after it is read.
    const bool decoded = (decode_into(in, params, std::get<I>(slots), error) && ...);
    if (!decoded) {
      in.call.responder.reject_text(error);
      return;
    }
    using Result = decltype(worker(Params::pass(*std::get<I>(slots))...));
    if constexpr (std::is_same_v<Result, Deferred>) {
      worker(Params::pass(*std::get<I>(slots))...);
    } else if constexpr (std::is_void_v<Result>) {
      worker(Params::pass(*std::get<I>(slots))...);
      in.call.responder.resolve("null");
    } else {
      send_reply(in.call.responder, worker(Params::pass(*std::get<I>(slots))...));
    }
  }

  template <class Param, class Slot>
  static bool decode_into(const Invocation& in, const Param& param, std::optional<Slot>& slot, std::string& error) {
    auto value = param.decode(in);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  }

  std::map<std::string, CommandRow, std::less<>> rows_;
};

}  // namespace velko
