/*
 * Reads JSON text by position, so a large argument needs no document tree. Scanner checks one
 * value by recursive descent, moving a shared index past what it accepts or recording an error and
 * returning false. members uses it to cut a top-level object into decoded keys and raw value text.
 * byte_array has its own digit loop and turns to Scanner only for an element that is not a plain 0
 * to 255, to find where it ends for the error text.
 */
#include "cmd/json_scan.hpp"

#include <nlohmann/json.hpp>

#include "cmd/describe.hpp"
#include "core/text.hpp"

namespace lode::jscan {

namespace {

// Expects hex digits already checked by the caller. Setting bit 0x20 folds upper case to lower, so
// 'A' and 'a' both give 10.
unsigned hex4(std::string_view t) {
  unsigned v = 0;
  for (char ch : t.substr(0, 4)) {
    v <<= 4;
    if (ch >= '0' && ch <= '9')
      v |= static_cast<unsigned>(ch - '0');
    else
      v |= static_cast<unsigned>((ch | 0x20) - 'a' + 10);
  }
  return v;
}

// The escapes of a string body already checked for shape: every \u surrogate paired.
bool valid_escapes(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') continue;
    ++i;
    if (t[i] != 'u') continue;
    unsigned u = hex4(t.substr(i + 1));
    i += 4;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The scanner checked the shape: a \u found here has its four digits.
      if (i + 2 >= t.size() || t[i + 1] != '\\' || t[i + 2] != 'u') return false;
      unsigned lo = hex4(t.substr(i + 3));
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      i += 6;
    }
  }
  return true;
}

struct Scanner {
  std::string_view s;
  size_t i = 0;
  std::string error;

  // Keeps the first error and returns false, so a caller can fail and return in one statement. The
  // offset counts from the start of s.
  bool fail(const char* what) {
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(i);
    return false;
  }
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of being read
  // past its end.
  bool lit(std::string_view w) {
    if (s.substr(i, w.size()) != w) return fail("invalid literal");
    i += w.size();
    return true;
  }
  // Starts on the opening quote and, on success, leaves i just past the closing one. With a null
  // out the string is checked but not decoded.
  bool string(std::string* out) {
    if (i >= s.size() || s[i] != '"') return fail("expected a string");
    size_t start = ++i;
    bool escaped = false;
    while (i < s.size()) {
      // Unsigned, because a UTF-8 byte such as 0xC3 could be negative as a plain char and pass for
      // a control character.
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') break;
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        escaped = true;
        // A backslash as the last byte leaves the loop here and is reported as unterminated below.
        if (++i >= s.size()) break;
        char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i + k >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + k]))) return fail("bad escape");
          i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail("bad escape");
        }
      }
      ++i;
    }
    if (i >= s.size()) return fail("unterminated string");
    // Outside text (any page script, any request line) may hold invalid UTF-8 or an escaped
    // lone surrogate: a reading failure like any other, never an exception.
    if (!text::valid_utf8(s.substr(start, i - start))) return fail("invalid UTF-8 in string");
    if (out) {
      if (!escaped) {
        out->assign(s.substr(start, i - start));
      } else {
        // Rare: let the JSON library decode the escapes.
        auto v = nlohmann::json::parse(s.substr(start - 1, i - start + 2), nullptr, /*allow_exceptions=*/false);
        // With exceptions off a failed parse gives a discarded value, which is not a string; a
        // lone surrogate is caught this way.
        if (!v.is_string()) return fail("invalid escape in string");
        *out = v.get<std::string>();
      }
    } else if (escaped && !valid_escapes(s.substr(start, i - start))) {
      // Nothing is decoded on this path, so surrogate pairs are checked by hand to refuse what the
      // decoding path would refuse.
      return fail("invalid escape in string");
    }
    ++i;
    return true;
  }
  bool number() {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("invalid number");
    // A leading zero ends the integer part. For 01 only the 0 is taken, and the caller then fails
    // on the 1, where it wants a separator, a closing bracket or the end.
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("invalid number");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("invalid number");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i > start;
  }
  // Skips leading white space and stops right after the value; white space behind it is left to
  // the caller. Each nested value is a recursive call, so the depth limit also bounds the stack
  // used.
  bool value(int depth) {
    if (depth > 512) return fail("nesting too deep");
    ws();
    if (i >= s.size()) return fail("unexpected end");
    char c = s[i];
    if (c == '{') {
      ++i;
      ws();
      if (i < s.size() && s[i] == '}') return ++i, true;
      for (;;) {
        ws();
        if (!string(nullptr)) return false;
        ws();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        ++i;
        if (!value(depth + 1)) return false;
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          // Back to the loop head, which demands a key, so a trailing comma as in {"a":1,} is
          // refused.
          continue;
        }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      ++i;
      ws();
      if (i < s.size() && s[i] == ']') return ++i, true;
      for (;;) {
        if (!value(depth + 1)) return false;
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') return string(nullptr);
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    return number();
  }
};

}  // namespace

// Gives the members in text order, duplicate keys included. Valid JSON that is not an object gives
// an empty list, the same as {}.
Result<std::vector<Member>> members(std::string_view text) {
  Scanner sc{text, 0, {}};
  std::vector<Member> out;
  sc.ws();
  if (sc.i < text.size() && text[sc.i] == '{') {
    ++sc.i;
    sc.ws();
    if (sc.i < text.size() && text[sc.i] == '}') {
      ++sc.i;
    } else {
      for (;;) {
        sc.ws();
        Member m;
        if (!sc.string(&m.key)) return err("invalid JSON: " + sc.error);
        sc.ws();
        if (sc.i >= text.size() || text[sc.i] != ':') return err("invalid JSON: expected ':'");
        ++sc.i;
        sc.ws();
        size_t start = sc.i;
        if (!sc.value(1)) return err("invalid JSON: " + sc.error);
        // White space was skipped before start and value stops at its last character, so { "a" : 1
        // } gives exactly "1".
        m.value = text.substr(start, sc.i - start);
        out.push_back(std::move(m));
        sc.ws();
        if (sc.i < text.size() && text[sc.i] == ',') {
          ++sc.i;
          continue;
        }
        if (sc.i < text.size() && text[sc.i] == '}') {
          ++sc.i;
          break;
        }
        return err("invalid JSON: expected ',' or '}'");
      }
    }
  } else if (!sc.value(0)) {
    return err("invalid JSON: " + sc.error);
  }
  sc.ws();
  if (sc.i != text.size()) return err("invalid JSON: trailing characters");
  return out;
}

// Returns the bytes of a JSON list of integers, or the error for the first element that does not
// fit.
Result<std::vector<std::uint8_t>> byte_array(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  auto skip_ws = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  auto slow = [&](std::string_view elem) -> Error {
    // Describe the offending element the way the argument reader does.
    nlohmann::ordered_json v = nlohmann::ordered_json::parse(elem, nullptr, false);
    return err(describe::mismatch(v, "u8"));
  };
  skip_ws();
  if (p >= end || *p != '[') {
    auto v = nlohmann::ordered_json::parse(raw, nullptr, false);
    return err(describe::mismatch(v, "a sequence"));
  }
  ++p;
  std::vector<std::uint8_t> out;
  // A rough size guess keeps re-allocation low without over-committing memory.
  out.reserve(raw.size() / 3);
  skip_ws();
  if (p < end && *p == ']') return out;
  for (;;) {
    skip_ws();
    const char* start = p;
    unsigned v = 0;
    int digits = 0;
    // Four digits are enough to show that a number is over 255, and the cap keeps v from
    // overflowing: 12345 stops at 1234 with a 5 next, so it is not plain.
    while (p < end && *p >= '0' && *p <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    // Plain means digits without a leading zero, directly followed by a separator, the closing
    // bracket or white space. 1.5, -1, 07 and "7" all go to the error branch.
    bool plain = digits > 0 && !(digits > 1 && *start == '0') && p < end &&
                 (*p == ',' || *p == ']' || *p == ' ' || *p == '\n' || *p == '\r' || *p == '\t');
    if (!plain || v > 255) {
      // Find the element's end for the error text (a nested value cannot be an integer).
      Scanner sc{std::string_view(start, static_cast<size_t>(end - start)), 0, {}};
      // This scanner starts at the element, so its offsets count from there: [1,] reports an
      // invalid number at byte 0.
      if (!sc.value(1)) return err("invalid JSON: " + sc.error);
      return slow(std::string_view(start, sc.i));
    }
    out.push_back(static_cast<std::uint8_t>(v));
    skip_ws();
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    if (p < end && *p == ']') return out;
    return err("invalid JSON: expected ',' or ']'");
  }
}

}  // namespace lode::jscan
