/*
 * Handles UTF-8 text that may be malformed: checking, trimming, repairing, shortening and
 * lowercasing it. Most of the work rests on decode, which reads one code point and reports its
 * length, with 0 for a bad sequence; each caller then decides whether to stop, keep the byte or
 * replace it. Only lower needs ICU, and it repairs its input with lossy first.
 */
#include "core/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace lode::text {

// i must be below s.size(). On a 0 return cp may hold a partial value and must not be used. E2 82
// AC gives n = 3 and cp = 2, then 0x82, then 0x20AC.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = 0;
  char32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (C0 80 yields 0, below the minimum 0x80), surrogates and values past
  // the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text is blank; a malformed byte counts as content.
bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0 || !is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  // Scan forward remembering where the last non-space code point ended, so a multi-byte
  // sequence is never split.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      // A malformed byte is content too, so it is kept even at the end.
      end = ++i;
      continue;
    }
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// Each byte where decoding fails gets its own U+FFFD, so a cut-off E2 82 becomes two of them.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The limit covers the kept text, not the added note. With limit 4, "abc€" (6 bytes) is cut back
// to 3: "abc… (6 bytes)".
std::string clip(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = limit;
  // Back off the continuation bytes of a character the limit cuts through.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "\u2026 (" + std::to_string(s.size()) + " bytes)";
}

namespace {
struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
}  // namespace

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string in = lossy(s);
  // One case map per thread: opening one loads locale data.
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode ec = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &ec));
  }();
  // If ICU could not open the map, this thread returns non-ASCII text repaired but not lowercased.
  if (!map) return in;
  std::string out(in.size() + 16, '\0');
  // Lowercasing can lengthen text. On overflow ICU reports the size needed, and the second attempt
  // uses a buffer that large plus one byte for the terminator.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode ec = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                                           static_cast<int32_t>(in.size()), &ec);
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(ec)) return in;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return in;
}

}  // namespace lode::text
