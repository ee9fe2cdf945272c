/*
 * Converts price bars to JSON and back. Writing goes either through a Json tree or straight to
 * text, with the same keys in the same order. Both readers end in read_list, which takes bars as
 * objects or as six-element arrays and gives up the whole list at the first bad one. The reader
 * for raw bytes also watches the parser for repeated keys, which the finished tree no longer
 * shows, and hands them to read_list by element index.
 */
#include "market/candle.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/strict_json.hpp"

namespace lode::market {

namespace {

// JSON has no NaN or infinity, so they become null, which read_f64 does not accept back.
Json num(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Builds the object in place: the keys are known to be distinct, so no look-up per key.
Json object_of(std::initializer_list<std::pair<const char*, Json>> kv) {
  Json j(Json::value_t::object);
  auto& obj = j.get_ref<Json::object_t&>();
  obj.reserve(kv.size());
  for (const auto& [k, v] : kv) obj.emplace_back(k, v);
  return j;
}

// The order is also the positional order of the array form, and from_fields relies on it: slot 0
// is the time, slots 1 to 5 the doubles.
constexpr std::array<const char*, 6> kKeys = {"time", "open", "high", "low", "close", "volume"};

// How the JSON reader names a value it did not expect: the shared reader's wording.
std::string kind(const Json& v) { return sjson::kind(v); }

// is_number_integer is true for unsigned values too, so the first test singles out those stored as
// signed. An unsigned 9223372036854775808 is one too many for int64 and is refused, as is a float
// such as 1.0.
Result<std::int64_t> read_time(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  return err(fmt::format("invalid type: {}, expected i64", kind(v)));
}

Result<double> read_f64(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return err(fmt::format("invalid type: {}, expected f64", kind(v)));
}

Result<Candle> from_fields(const std::array<const Json*, 6>& f) {
  Candle c;
  auto t = read_time(*f[0]);
  if (!t) return t.error();
  c.time = *t;
  double* outs[5] = {&c.open, &c.high, &c.low, &c.close, &c.volume};
  for (int i = 0; i < 5; ++i) {
    auto x = read_f64(*f[i + 1]);
    if (!x) return x.error();
    *outs[i] = *x;
  }
  return c;
}

// `from_bytes`: the JSON reader meets a seventh element before noticing anything else.
Result<Candle> read_candle(const Json& v, bool from_bytes) {
  std::array<const Json*, 6> f{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      if (it == v.end()) return err(fmt::format("missing field `{}`", kKeys[i]));
      f[i] = &*it;
    }
    return from_fields(f);
  }
  if (v.is_array()) {
    if (v.size() < 6) return err(fmt::format("invalid length {}, expected struct Candle with 6 elements", v.size()));
    if (v.size() > 6) {
      if (from_bytes) return err("trailing characters");
      return err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    for (std::size_t i = 0; i < 6; ++i) f[i] = &v[i];
    return from_fields(f);
  }
  return err(fmt::format("invalid type: {}, expected struct Candle", kind(v)));
}

Result<std::vector<Candle>> read_list(const Json& v, bool from_bytes, const std::map<std::size_t, std::string>* dups) {
  if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", kind(v)));
  std::vector<Candle> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Comes before the bar is read, so a repeated key wins over other faults in the same bar,
    // while a fault in an earlier bar is still reported first.
    if (dups) {
      auto d = dups->find(i);
      if (d != dups->end()) return err(fmt::format("duplicate field `{}`", d->second));
    }
    auto c = read_candle(v[i], from_bytes);
    if (!c) return c.error();
    out.push_back(*c);
  }
  return out;
}

}  // namespace

Json to_json(const Candle& c) {
  Json j(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(6);
  o.emplace_back("time", c.time);
  o.emplace_back("open", num(c.open));
  o.emplace_back("high", num(c.high));
  o.emplace_back("low", num(c.low));
  o.emplace_back("close", num(c.close));
  o.emplace_back("volume", num(c.volume));
  return j;
}

Json to_json(const DeltaBar& d) { return object_of({{"time", Json(d.time)}, {"delta", num(d.delta)}}); }

Json to_json(const std::vector<Candle>& list) {
  Json a(Json::value_t::array);
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(list.size());
  for (const auto& c : list) arr.push_back(to_json(c));
  return a;
}

Json to_json(const std::vector<DeltaBar>& list) {
  Json a(Json::value_t::array);
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(list.size());
  for (const auto& d : list) arr.push_back(to_json(d));
  return a;
}

namespace {
void put_num(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so 32 leave room and the error code
  // need not be looked at. 1.0 comes out as "1", which read_f64 accepts as a number.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back the same
  out.append(buf, r.ptr);
}
}  // namespace

void append_json(std::string& out, const Candle& c) {
  char buf[24];
  out += "{\"time\":";
  out.append(buf, std::to_chars(buf, buf + sizeof buf, c.time).ptr);
  out += ",\"open\":";
  put_num(out, c.open);
  out += ",\"high\":";
  put_num(out, c.high);
  out += ",\"low\":";
  put_num(out, c.low);
  out += ",\"close\":";
  put_num(out, c.close);
  out += ",\"volume\":";
  put_num(out, c.volume);
  out += '}';
}

std::string json_text(const std::vector<Candle>& list) {
  std::string out;
  out.reserve(2 + list.size() * 96);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json(out, list[i]);
  }
  out += ']';
  return out;
}

Result<std::vector<Candle>> candles_from_json(const Json& v) { return read_list(v, false, nullptr); }

// Tracing [{"time":1,"time":2}]: the outer array raises level to 1, the object becomes element 0
// and raises it to 2, and the second "time" is stored as dups[0], so read_list fails at element 0.
Result<std::vector<Candle>> candles_from_bytes(std::string_view bytes) {
  // The parser keeps the last of repeated keys; note, per element, the first bar field
  // that came twice so it fails where the reader would meet it.
  std::map<std::size_t, std::string> dups;
  std::vector<std::vector<std::string>> seen;  // keys per open object
  int level = 0;
  std::size_t element = 0;
  bool started = false;
  auto cb = [&](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // At level 1 a new value is a direct element of the list. The started flag tells the
        // first, index 0, from later ones; scalars are counted below too, which keeps the index in
        // step with v[i].
        if (level == 1) {
          element = started ? element + 1 : 0;
          started = true;
        }
        ++level;
        if (ev == Json::parse_event_t::object_start) seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        --level;
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::array_end: --level; break;
      case Json::parse_event_t::key:
        // Level 2 limits this to keys of the bar itself; an object nested in a bar has its own
        // entry in seen and is not checked.
        if (level == 2 && !seen.empty() && parsed.is_string()) {
          const auto& k = parsed.get_ref<const std::string&>();
          bool bar_field = false;
          for (const char* want : kKeys) bar_field = bar_field || k == want;
          if (bar_field) {
            auto& keys = seen.back();
            // emplace does not overwrite, so the first repeat is kept: time, high, high, time
            // gives "high".
            for (const auto& s : keys)
              if (s == k) dups.emplace(element, k);
            keys.push_back(k);
          }
        }
        break;
      case Json::parse_event_t::value:
        if (level == 1) {
          element = started ? element + 1 : 0;
          started = true;
        }
        break;
    }
    return true;
  };
  // With exceptions off, a syntax error gives a discarded value, which must be tested before the
  // list is read.
  Json v = Json::parse(bytes.begin(), bytes.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return err("invalid JSON in bar list");
  return read_list(v, true, &dups);
}

}  // namespace lode::market
