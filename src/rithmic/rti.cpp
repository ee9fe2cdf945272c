/*
 * Walks Protocol Buffers wire bytes by hand, either to pick out a frame's template id or to hold
 * the frame to a message definition before the library parses it. Both walks read a key, split it
 * into field number and wire type, and step over values through one shared skipper. The strict
 * walk also looks each field up in a sorted table, built once per message definition and shared by
 * all threads under a mutex. Decoding runs that walk first, so that most bad input ends in an
 * error naming the message or field. The remaining functions build session requests and read or
 * quote reply lists.
 */
#include "rithmic/rti.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace lode::rithmic::rti {

namespace gp = google::protobuf;

namespace {

// Bounds the recursion of skip(), so that nested groups in a frame cannot exhaust the stack.
constexpr int kMaxGroupDepth = 100;

inline bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) { return read_varint(p, end, v); }

// check() words its error by the kind of failure; template_of() and skip_value() only tell None
// from the rest.
enum class Fail { None, Key, Truncated, Depth, EndGroup };

// Skips one field's value by its wire type (groups to their matching end, nested at most
// kMaxGroupDepth deep).
Fail skip(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt, std::uint32_t field, int depth) {
  std::uint64_t v;
  switch (wt) {
    case 0: return varint(p, end, v) ? Fail::None : Fail::Truncated;
    case 1:
      if (end - p < 8) return Fail::Truncated;
      p += 8;
      return Fail::None;
    case 2:
      if (!varint(p, end, v)) return Fail::Truncated;
      // Compared with the bytes left rather than by forming p + v: a length can be anything up to
      // 64 bits, and the pointer sum could wrap past the test.
      if (v > static_cast<std::uint64_t>(end - p)) return Fail::Truncated;
      p += v;
      return Fail::None;
    case 5:
      if (end - p < 4) return Fail::Truncated;
      p += 4;
      return Fail::None;
    case 3: {
      // Callers start at depth 0, so the 100th nested group enters with depth 99 and passes, and
      // the 101st is refused.
      if (depth + 1 > kMaxGroupDepth) return Fail::Depth;
      for (;;) {
        std::uint64_t key;
        if (p == end) return Fail::Truncated;
        if (!varint(p, end, key)) return Fail::Truncated;
        // A field number has at most 29 bits and the wire type 3, so a valid key fits in 32; this
        // also keeps the narrowing of key >> 3 lossless.
        if (key > 0xffffffffu) return Fail::Key;
        const unsigned w = key & 7;
        const std::uint32_t f = static_cast<std::uint32_t>(key >> 3);
        if (w > 5 || f == 0) return Fail::Key;
        // An end marker closes only the group opened under the same field number; inner groups
        // were consumed whole by the recursion below.
        if (w == 4) return f == field ? Fail::None : Fail::EndGroup;
        if (Fail e = skip(p, end, w, f, depth + 1); e != Fail::None) return e;
      }
    }
    default:  // a lone end of group
      return Fail::EndGroup;
  }
}

// Valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* end = p + n;
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order. memcpy
      // is used since p may be unaligned.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const std::uint8_t c = *p;
    // Steps over the ASCII bytes in front of a non-ASCII one in a block that failed the eight-byte
    // test.
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Lead bytes outside these ranges are refused: 80 to bf are continuation bytes, c0 and c1
    // could only start overlong forms, and f5 upwards would exceed U+10FFFF.
    if (c >= 0xc2 && c <= 0xdf)
      len = 2, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
      len = 3, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
      len = 4, cp = c & 0x07;
    else
      return false;
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Catches what the lead byte alone cannot: e0 80 80 gives 0, below 0x800 and so overlong; ed
    // a0 80 gives d800, a surrogate; f4 90 80 80 gives 0x110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    p += len;
  }
  return true;
}

struct FieldInfo {
  std::uint32_t number;
  unsigned wire;  // the field's own wire type
  bool repeated;
  bool packable;  // a repeated number, also accepted packed
  bool text;      // a string: checked for UTF-8
  // Points into the descriptor, which must outlive the table.
  const std::string* name;
};

struct Table {
  const gp::Descriptor* d;
  // The order is required by the binary search in find() and makes its guess of the next field
  // work.
  std::vector<FieldInfo> fields;  // by number
  // Writers emit fields in ascending order, so the one after the last found is tried first.
  const FieldInfo* find(std::uint32_t n, std::size_t& hint) const {
    // hint is one past the index of the last field found, 0 before the first. With fields 1, 5 and
    // 9, finding 5 leaves hint at 2: another 5 matches fields[1] and a 9 matches fields[2], both
    // without a search.
    if (hint > 0 && fields[hint - 1].number == n) return &fields[hint - 1];  // a repeated field again
    if (hint < fields.size() && fields[hint].number == n) return &fields[hint++];
    auto it = std::lower_bound(fields.begin(), fields.end(), n,
                               [](const FieldInfo& f, std::uint32_t v) { return f.number < v; });
    // A miss leaves hint alone, so an unknown field between known ones does not lose the place.
    if (it == fields.end() || it->number != n) return nullptr;
    hint = static_cast<std::size_t>(it - fields.begin()) + 1;
    return &*it;
  }
};

unsigned wire_of(const gp::FieldDescriptor& f) {
  using T = gp::FieldDescriptor;
  switch (f.type()) {
    case T::TYPE_DOUBLE:
    case T::TYPE_FIXED64:
    case T::TYPE_SFIXED64: return 1;
    case T::TYPE_FLOAT:
    case T::TYPE_FIXED32:
    case T::TYPE_SFIXED32: return 5;
    case T::TYPE_STRING:
    case T::TYPE_BYTES:
    case T::TYPE_MESSAGE: return 2;
    case T::TYPE_GROUP: return 3;
    // The remaining types, integers, bool and enums, all travel as varints.
    default: return 0;
  }
}

const Table& table_of(const gp::Descriptor& d) {
  // Remembers the thread's last table so that a run of frames of one type takes no lock. The
  // pointer stays good because tables are never removed or changed once built, and each sits in
  // its own allocation that a rehash of the map does not move.
  thread_local const gp::Descriptor* last = nullptr;
  thread_local const Table* last_table = nullptr;
  if (last == &d) return *last_table;
  static std::mutex mu;
  // Never destroyed: a worker still running at exit may use it.
  static auto& cache = *new std::unordered_map<const gp::Descriptor*, std::unique_ptr<Table>>();
  std::lock_guard lk(mu);
  auto& slot = cache[&d];
  // Filled entirely while the mutex is held, so another thread never sees a half-built table.
  if (!slot) {
    slot = std::make_unique<Table>();
    slot->d = &d;
    for (int i = 0; i < d.field_count(); ++i) {
      const auto* f = d.field(i);
      const unsigned w = wire_of(*f);
      slot->fields.push_back({static_cast<std::uint32_t>(f->number()), w, f->is_repeated(),
                              f->is_repeated() && w != 2 && w != 3, f->type() == gp::FieldDescriptor::TYPE_STRING,
                              &f->name()});
    }
    std::sort(slot->fields.begin(), slot->fields.end(),
              [](const FieldInfo& a, const FieldInfo& b) { return a.number < b.number; });
  }
  last = &d;
  last_table = slot.get();
  return *slot;
}

// The elements of a packed list must fill it exactly.
bool packed_ok(const std::uint8_t* p, std::size_t n, unsigned wire) {
  // For example, 24 bytes hold three 64-bit elements and 20 are refused; an empty list passes.
  if (wire == 1) return n % 8 == 0;
  if (wire == 5) return n % 4 == 0;
  const std::uint8_t* end = p + n;
  std::uint64_t v;
  while (p < end)
    if (!varint(p, end, v)) return false;
  return true;
}

const char* wire_name(unsigned w) {
  static const char* const kNames[] = {"varint", "64-bit", "length-delimited", "group start", "group end", "32-bit"};
  return w < 6 ? kNames[w] : "invalid";
}

}  // namespace

// Does not stop at the id: a fault later in the frame still gives nothing, and if the id occurs
// twice the last one wins, as in a protobuf parse.
std::optional<std::int32_t> template_of(std::string_view bytes) {
  auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto end = p + bytes.size();
  std::int32_t id = 0;
  while (p != end) {
    std::uint64_t key;
    if (!varint(p, end, key) || key > 0xffffffffu) return std::nullopt;
    const unsigned wt = key & 7;
    const auto field = static_cast<std::uint32_t>(key >> 3);
    if (wt > 5 || field == 0) return std::nullopt;
    if (field == kFieldTemplateId) {
      std::uint64_t v;
      if (wt != 0 || !varint(p, end, v)) return std::nullopt;
      // Keeps the low 32 bits, as protobuf does for an int32: a negative value arrives
      // sign-extended to 64 bits and comes back as itself.
      id = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
      continue;
    }
    if (skip(p, end, wt, field, 0) != Fail::None) return std::nullopt;
  }
  return id;
}

bool skip_value(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt, std::uint32_t field) {
  return skip(p, end, wt, field, 0) == Fail::None;
}

bool valid_utf8(std::string_view s) { return utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Looks at the top level only: an embedded message is checked to fit in the frame, and its
// contents are left to the parser in decode_into().
Status check(std::string_view bytes, const gp::Descriptor& d) {
  const std::string& msg = d.name();
  if (bytes.size() > kMaxFrame)
    return err(fmt::format("{}: frame of {} bytes exceeds the 1 MiB limit", msg, bytes.size()));
  const Table& t = table_of(d);
  const auto begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto p = begin;
  const auto end = p + bytes.size();
  std::size_t hint = 0;
  while (p != end) {
    // Taken before the key is read, so that errors give the offset where the key starts.
    const auto at = p - begin;
    std::uint64_t key;
    if (!varint(p, end, key)) return err(fmt::format("{}: truncated key at byte {}", msg, at));
    if (key > 0xffffffffu) return err(fmt::format("{}: key above 32 bits at byte {}", msg, at));
    const unsigned wt = key & 7;
    const auto number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) return err(fmt::format("{}: field number 0 at byte {}", msg, at));
    if (wt > 5) return err(fmt::format("{}: field {} has invalid wire type {}", msg, number, wt));
    const FieldInfo* f = t.find(number, hint);
    if (!f) {
      switch (skip(p, end, wt, number, 0)) {
        case Fail::None: continue;
        case Fail::Truncated: return err(fmt::format("{}: field {} is truncated", msg, number));
        case Fail::Depth:
          return err(fmt::format("{}: field {} nests groups deeper than {}", msg, number, kMaxGroupDepth));
        default: return err(fmt::format("{}: field {} holds a malformed group", msg, number));
      }
    }
    const std::string& name = *f->name;
    const bool packed = f->packable && wt == 2;
    if (wt != f->wire && !packed)
      return err(fmt::format("{}.{}: wire type {} ({}) where {} ({}) belongs", msg, name, wt, wire_name(wt), f->wire,
                             wire_name(f->wire)));
    // Handled here rather than by skip() because the list and text checks need the payload's start
    // and length.
    if (wt == 2) {
      std::uint64_t len;
      if (!varint(p, end, len) || len > static_cast<std::uint64_t>(end - p))
        return err(fmt::format("{}.{}: truncated", msg, name));
      if (packed && !packed_ok(p, len, f->wire)) return err(fmt::format("{}.{}: malformed packed list", msg, name));
      if (f->text && !utf8(p, len)) return err(fmt::format("{}.{}: not valid UTF-8", msg, name));
      p += len;
      continue;
    }
    // The wire type is now known to be the field's own and not length-delimited, so only varints,
    // fixed-width numbers and groups get here.
    if (skip(p, end, wt, number, 0) != Fail::None) return err(fmt::format("{}.{}: truncated", msg, name));
  }
  return {};
}

// A frame refused by check() leaves `out` as it was, since clearing happens only in the parse. The
// size limit in check() also keeps the length within int for the parser, so the check must come
// first.
Status decode_into(std::string_view bytes, gp::Message& out) {
  const gp::Descriptor& d = *out.GetDescriptor();
  if (Status s = check(bytes, d); !s) return s;
  // ParseFromArray clears `out` first.
  if (!out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return err(fmt::format("{}: malformed message", d.name()));
  return {};
}

namespace {
// A request with no fields of its own: encode() adds the template id that belongs to M.
template <class M>
std::string bare() {
  M m;
  return encode(std::move(m));
}
}  // namespace

std::string login_request(const LoginFields& f) {
  RequestLogin m;
  m.set_template_version(kTemplateVersion);
  m.set_user(f.user);
  m.set_password(f.password);
  m.set_app_name(kAppName);
  m.set_app_version(kAppVersion);
  m.set_system_name(f.system);
  m.set_infra_type(static_cast<std::int32_t>(f.plant));
  return encode(std::move(m));
}
std::string logout_request() { return bare<RequestLogout>(); }
std::string system_info_request() { return bare<RequestRithmicSystemInfo>(); }
std::string heartbeat_request() { return bare<RequestHeartbeat>(); }
std::string login_info_request() { return bare<RequestLoginInfo>(); }

std::string trade_routes_request() {
  RequestTradeRoutes m;
  // Setting the flag even to false marks it present, which is what gets it written.
  m.set_need_updates(false);
  return encode(std::move(m));
}

std::string front_month_request(const std::string& root, const std::string& exchange) {
  RequestFrontMonthContract m;
  m.set_symbol(root);
  m.set_exchange(exchange);
  m.set_need_updates(false);
  return encode(std::move(m));
}

std::string quote_list(const gp::RepeatedPtrField<std::string>& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& s : list) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\u{:04x}", c);
          else
            out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

// The emptiness test must come first, as it guards the index. Later elements are not looked at,
// and the match is on text, so "00" does not accept.
bool accepted(const gp::RepeatedPtrField<std::string>& rp_code) { return !rp_code.empty() && rp_code[0] == "0"; }

}  // namespace lode::rithmic::rti
