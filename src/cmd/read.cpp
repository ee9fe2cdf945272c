// Reading requests and command arguments: outside text in, checked values or one refusal
// text out. Kept apart from dispatch so the reading can be fuzzed on its own.
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

#include "cmd/commands.hpp"
#include "cmd/describe.hpp"
#include "cmd/json_scan.hpp"

namespace lode::cmd {

namespace {

// These words end the refusal text that check_scalar builds, after "expected". Types without a
// wording of their own share the last one.
const char* expected_of(Type t) {
  switch (t) {
    case Type::Str: return "a string";
    case Type::Bool: return "a boolean";
    case Type::F64: return "f64";
    case Type::I32: return "i32";
    case Type::I64: return "i64";
    case Type::U32: return "u32";
    default: return "a sequence";
  }
}

using Reason = std::optional<std::string>;

// Returns nothing when the value fits and the refusal text when it does not. A case that finds no
// fit breaks out of the switch, so all refusals are worded at the single return below it.
Reason check_scalar(const Json& v, Type t) {
  switch (t) {
    case Type::Str:
      if (v.is_string()) return std::nullopt;
      break;
    case Type::Bool:
      if (v.is_boolean()) return std::nullopt;
      break;
    // Whole numbers pass as well: both 3 and 3.5 are good for an f64.
    case Type::F64:
      if (v.is_number()) return std::nullopt;
      break;
    case Type::I32:
    case Type::I64:
    case Type::U32: {
      // A number written with a fraction is refused even when it is whole: 5.0 is held as a float,
      // so it is not an i32.
      if (!v.is_number_integer()) break;
      std::int64_t lo, hi;
      if (t == Type::I32)
        lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      else if (t == Type::U32)
        lo = 0, hi = std::numeric_limits<std::uint32_t>::max();
      else
        lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
      // Large positive integers are held unsigned, so they are compared unsigned. Read as int64,
      // 18446744073709551615 would turn into -1 and slip under the upper bound. For a u32,
      // 4294967295 passes and 4294967296 does not.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)) return std::nullopt;
      } else {
        // What is left is held signed, so the lower bound matters here: -1 fails for a u32, whose
        // bound is 0, and passes for an i32.
        std::int64_t x = v.get<std::int64_t>();
        if (x >= lo && x <= hi) return std::nullopt;
      }
      break;
    }
    case Type::Any: return std::nullopt;
    default: break;
  }
  return describe::mismatch(v, expected_of(t));
}

// A record's field is either a scalar or a list of strings. In a list the first element that is no
// string gives the reason, and an empty list passes.
Reason check_field(const Json& v, Type t) {
  if (t != Type::StrList) return check_scalar(v, t);
  if (!v.is_array()) return describe::mismatch(v, "a sequence");
  for (const auto& e : v)
    if (auto r = check_scalar(e, Type::Str)) return r;
  return std::nullopt;
}

// A record sent in its array form becomes the object form, so operations read one shape.
void to_objects(Json& list, std::initializer_list<const char*> names) {
  // Runs after check_value, which has made sure that each array holds exactly as many elements as
  // there are names. The names must stand in the same order as in the matching check_record call,
  // or values end up under the wrong keys.
  for (auto& e : list) {
    if (!e.is_array()) continue;
    Json o = Json::object();
    std::size_t i = 0;
    for (const char* n : names) o[n] = std::move(e[i++]);
    // The element is replaced last, since the new object takes its values out of the old array.
    e = std::move(o);
  }
}

// The place of a field in its list is also its index in the record's array form.
struct Field {
  const char* name;
  Type type;
};

// A record: an object with the record's own field names (extras ignored); with
// `seq_ok` also an array of the fields in order.
Reason check_record(const Json& v, const char* record, std::initializer_list<Field> fields, bool seq_ok = false) {
  if (seq_ok && v.is_array()) {
    // The length is settled before any indexing, as reading a const array past its end is
    // undefined. A UniverseItem of three elements gives "invalid length 3, expected struct
    // UniverseItem with 2 elements".
    if (v.size() != fields.size())
      return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size());
    std::size_t i = 0;
    for (const Field& f : fields)
      if (auto r = check_field(v[i++], f.type)) return r;
    return std::nullopt;
  }
  if (!v.is_object()) return describe::mismatch(v, fmt::format("struct {}", record));
  // Fields are checked in the order they arrive; missing ones afterwards, in field order.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (const Field& f : fields) {
      if (it.key() != f.name) continue;
      if (auto r = check_field(it.value(), f.type)) return r;
    }
  }
  // A field that is present but null is not missing; the loop above has already refused it for its
  // type.
  for (const Field& f : fields)
    if (!v.contains(f.name)) return fmt::format("missing field `{}`", f.name);
  return std::nullopt;
}

// Any role text passes: the model server, not this program, decides which roles it takes.
Reason check_chat(const Json& v) {
  // The array form is not accepted here, which is why read_args has no to_objects step for chat
  // messages.
  return check_record(v, "ChatMessage", {{"role", Type::Str}, {"content", Type::Str}});
}

Reason check_value(const Json& v, Type t) {
  // Applies one check to each element and stops at the first reason. An empty array passes.
  auto list = [&](auto&& each) -> Reason {
    if (!v.is_array()) return describe::mismatch(v, "a sequence");
    for (const auto& e : v)
      if (auto r = each(e)) return r;
    return std::nullopt;
  };
  switch (t) {
    case Type::StrList: return list([](const Json& e) { return check_scalar(e, Type::Str); });
    case Type::JournalRows:
      return list([](const Json& e) {
        return check_record(
            e, "JournalRow",
            {{"trade_key", Type::Str}, {"note", Type::Str}, {"tags", Type::StrList}, {"edited", Type::I64}}, true);
      });
    case Type::Universe:
      return list([](const Json& e) {
        return check_record(e, "UniverseItem", {{"symbol", Type::Str}, {"name", Type::Str}}, true);
      });
    case Type::ChatMessages: return list([](const Json& e) { return check_chat(e); });
    case Type::Candles:
      return list([](const Json& e) {
        return check_record(e, "Candle",
                            {{"time", Type::I64},
                             {"open", Type::F64},
                             {"high", Type::F64},
                             {"low", Type::F64},
                             {"close", Type::F64},
                             {"volume", Type::F64}},
                            true);
      });
    default: return check_scalar(v, t);
  }
}

}  // namespace

// The arguments stay raw text here, because their types are known only once the command's entry is
// found; read_args scans them then. When a key comes twice, the later "args" replaces the earlier,
// and so does a later "cmd" if it is a string.
Result<Request> read_request(std::string_view line) {
  auto members = jscan::members(line);
  if (!members) return err("invalid request: " + members.message());
  Request req;
  bool have_cmd = false;
  for (auto& m : *members) {
    if (m.key == "cmd") {
      // Parsing without exceptions yields a discarded value on bad text, and that fails the string
      // test like any other wrong type.
      Json v = Json::parse(m.value, nullptr, false);
      if (v.is_string()) {
        req.name = v.get<std::string>();
        have_cmd = true;
      }
    } else if (m.key == "args") {
      req.args.assign(m.value);
    }
  }
  // Valid JSON that is no object also ends here, since it has no members.
  if (!have_cmd) return err("invalid request: expected {\"cmd\": NAME, \"args\": {...}}");
  return req;
}

namespace {

// Goes through the parameters in declared order and returns the first refusal. Slot i of both
// result lists belongs to parameter i, and the typed rows read them back by that same index.
Result<Args> read_args_unguarded(const Entry& e, const Request& req) {
  Args args;
  args.values.resize(e.params.size());
  args.byte_values.resize(e.params.size());
  // Leaving here also makes e.params[0] valid below, where faults that belong to no single key are
  // reported on the first parameter.
  if (e.params.empty()) return args;
  auto invalid = [&](const Param& p, const std::string& reason) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", p.key, e.name, reason));
  };
  if (req.bytes_payload)
    return invalid(e.params[0],
                   fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", e.name,
                               e.params[0].key));
  // A request without arguments reads as an empty object, so a command whose parameters are all
  // optional still runs. The listed values are views into this text, which has to outlive the
  // loop.
  auto members = jscan::members(req.args.empty() ? std::string_view("{}") : std::string_view(req.args));
  if (!members) return invalid(e.params[0], members.message());
  for (std::size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    // The last member of a name wins, as when the object is read into a map.
    const jscan::Member* m = nullptr;
    for (const auto& mem : *members)
      if (mem.key == p.key) m = &mem;
    // Null counts as absent for optional parameters alone. For a required one it goes on to the
    // type check, where Type::Any accepts it.
    bool is_null = m && m->value == "null";
    if (!m || (p.optional && is_null)) {
      if (p.optional) continue;
      return invalid(p, fmt::format("command {} missing required key {}", e.name, p.key));
    }
    // Bytes go from the raw text straight into a vector, with no Json value per number. The slot
    // in `values` holds a mark instead of the data.
    if (p.type == Type::Bytes) {
      auto bytes = jscan::byte_array(m->value);
      if (!bytes) return invalid(p, bytes.message());
      args.byte_values[i] = std::move(bytes.value());
      args.values[i] = true;  // present
      continue;
    }
    Json v = Json::parse(m->value, nullptr, false);
    if (auto r = check_value(v, p.type)) return invalid(p, *r);
    // Must follow check_value, which guarantees the element counts that to_objects relies on.
    if (p.type == Type::JournalRows) to_objects(v, {"trade_key", "note", "tags", "edited"});
    if (p.type == Type::Candles) to_objects(v, {"time", "open", "high", "low", "close", "volume"});
    if (p.type == Type::Universe) to_objects(v, {"symbol", "name"});
    args.values[i] = std::move(v);
  }
  return args;
}

}  // namespace

Result<Args> read_args(const Entry& e, const Request& req) {
  // The arguments are outside text: whatever the reading meets, the caller gets the
  // "invalid args" text and the process goes on.
  try {
    return read_args_unguarded(e, req);
  } catch (const std::exception& ex) {
    // An exception does not say which key it arose from, so the first one is named, or an empty
    // key when the command has none.
    const char* key = e.params.empty() ? "" : e.params[0].key;
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, e.name, text::clip(ex.what(), 200)));
  }
}

}  // namespace lode::cmd
