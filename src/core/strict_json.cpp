/*
 * Reads JSON through the nlohmann parser's callback, which sees each container, key and value as
 * it is completed. The public parse functions set up a Walker, and walk runs the parser with it
 * and turns what it gathered into a result or an error. For array reads the Walker hands over each
 * root element and then tells the parser to drop it, so the returned tree is just the emptied
 * root. The remaining functions work on finished values: they look up members, convert them and
 * word the errors, naming an unexpected value through kind.
 */
#include "core/strict_json.hpp"

#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace lode::sjson {

namespace {

// Follows the parser through a document: the path of each object, the field keys met in
// each and the first one repeated; and, for a document read element by element, each
// element of the root array handed over once whole and then left out of the tree.
struct Walker {
  struct Frame {
    bool object;
    std::string last_key;                     // of an object: its member being read
    std::set<std::string, std::less<>> seen;  // of an object: the field keys met
  };
  // Held by reference and by pointer, so the test and the callbacks must outlive the walk. At most
  // one of each and each_alone is set; with neither, the whole tree is kept.
  const FieldTest& is_field;
  const ElementFn* each = nullptr;
  const EachElementFn* each_alone = nullptr;
  std::vector<Frame> open;
  Path path;  // of the innermost open container
  std::optional<std::string> dup;
  std::optional<std::string> element_dup;  // of the element being read, when each stands alone
  std::optional<Error> refused;            // the first element `each` refused

  bool operator()(int depth, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start:
      case E::array_start:
        // The root adds no step. In {"results":[{"a":1}]} the array adds "results" and the inner
        // object "[]", so the key a is tested with the path {"results", "[]"}.
        if (!open.empty()) path.push_back(open.back().object ? open.back().last_key : "[]");
        open.push_back(Frame{ev == E::object_start, {}, {}});
        return true;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        // After the root's own frame is popped, open is empty and there is no step to take back.
        if (!path.empty() && !open.empty()) path.pop_back();
        return keep(depth, parsed);
      case E::key:
        if (!open.empty() && open.back().object) {
          Frame& f = open.back();
          f.last_key = parsed.get_ref<const std::string&>();
          // The test runs before the insert, so a key that is no field never enters seen and may
          // repeat freely.
          if ((!is_field || is_field(path, f.last_key)) && !f.seen.insert(f.last_key).second) {
            // A repeat at any depth below a root array's element belongs to that element; only
            // under a root that is not an array does it fail the whole document.
            const bool in_element = each_alone && open.size() >= 2 && !open.front().object;
            std::optional<std::string>& first = in_element ? element_dup : dup;
            if (!first) first = f.last_key;
          }
        }
        return true;
      case E::value: return keep(depth, parsed);
    }
    return true;
  }

  // Whether a finished value stays in the tree.
  bool keep(int depth, const Json& value) {
    // A container's frame is popped before this runs, so a finished element, scalar or container,
    // is met with just the root array open.
    const bool element = (each || each_alone) && depth == 1 && open.size() == 1 && !open.front().object;
    if (!element) return true;
    if (each_alone) {
      if (element_dup)
        (*each_alone)(err(fmt::format("duplicate field `{}`", *element_dup)));
      else
        (*each_alone)(&value);
      // Cleared so that one element's repeated field is not blamed on the next.
      element_dup.reset();
      return false;
    }
    if (!refused && !dup) {
      Status s = (*each)(value);
      if (!s) refused = s.error();
    }
    // False makes the parser discard the element, even one that was not handed over because an
    // earlier error had been found.
    return false;
  }
};

template <class Input>
Result<Json> walk(Input&& in, Walker& w) {
  // The parser keeps its own copy of the callback, so the lambda refers to w; the findings must be
  // in w itself once the parse returns.
  auto cb = [&w](int depth, Json::parse_event_t ev, Json& parsed) { return w(depth, ev, parsed); };
  Json v = Json::parse(std::forward<Input>(in), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return err("expected value");
  if (w.dup) return err(fmt::format("duplicate field `{}`", *w.dup));
  return v;
}

template <class Input>
Status elements(Input&& in, const FieldTest& is_field, const ElementFn& each) {
  Walker w{is_field, &each};
  auto v = walk(std::forward<Input>(in), w);
  if (!v) return v.error();
  // For such a root the callback was never called, because keep recognises elements only inside a
  // root array.
  if (!v->is_array()) return err("invalid type: " + kind(*v) + ", expected a sequence");
  if (w.refused) return *w.refused;
  return {};
}

}  // namespace

Status parse_each_element(std::istream& in, const FieldTest& is_field, const EachElementFn& each) {
  Walker w{is_field};
  w.each_alone = &each;
  // With an array root w.dup stays empty, so walk fails here only on broken text or on a repeated
  // field under an object root.
  auto v = walk(in, w);
  if (!v) return v.error();
  if (!v->is_array()) return err("invalid type: " + kind(*v) + ", expected a sequence");
  return {};
}

Result<Json> parse(std::string_view text, const FieldTest& is_field) {
  Walker w{is_field};
  return walk(text, w);
}

Status parse_elements(std::string_view text, const FieldTest& is_field, const ElementFn& each) {
  return elements(text, is_field, each);
}

Status parse_elements(std::istream& in, const FieldTest& is_field, const ElementFn& each) {
  return elements(in, is_field, each);
}

std::string kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string t = fmt::format("{}", v.get<double>());
      // A point or an exponent already marks a float, and the n catches inf and nan, which must
      // not become inf.0.
      if (t.find_first_of(".eEn") == std::string::npos) t += ".0";  // 120 reads as 120.0
      return fmt::format("floating point `{}`", t);
    }
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

// A member holding JSON null counts as present here, unlike in optional. The pointer leads into
// obj and is good only while obj lives and is not changed.
Result<const Json*> required(const Json& obj, std::string_view key) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
  }
  return err(fmt::format("missing field `{}`", key));
}

const Json* optional(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return err(fmt::format("invalid type: {}, expected a string", kind(v)));
}

Result<std::int64_t> int64(const Json& v) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // 9223372036854775807 passes; one more is refused instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return err(fmt::format("invalid type: {}, expected i64", kind(v)));
}

Result<bool> boolean(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return err(fmt::format("invalid type: {}, expected a boolean", kind(v)));
}

}  // namespace lode::sjson
