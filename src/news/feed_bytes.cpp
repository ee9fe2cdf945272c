// The bytes of a feed body made into text the parser can take safely: a gzip body
// inflated under the cap, the encoding found (byte-order mark, wide bytes, declaration)
// and converted to UTF-8, and every entity reference the parser would look up escaped.
#include <zlib.h>

#include <cctype>

#include <fmt/format.h>

#include "core/text.hpp"
#include "news/feed_reader_internal.hpp"

namespace lode::news::feed_internal {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 or UTF-32 bytes as UTF-8; unpaired surrogates, values past U+10FFFF and a cut
// final unit become U+FFFD.
std::string from_wide(std::string_view in, int unit, bool big_endian) {
  auto at = [&](std::size_t i) {
    char32_t v = 0;
    for (int k = 0; k < unit; ++k) {
      const char32_t b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      v |= big_endian ? b << (8 * (unit - 1 - k)) : b << (8 * k);
    }
    return v;
  };
  const std::size_t n = in.size() / static_cast<std::size_t>(unit);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = at(i * static_cast<std::size_t>(unit));
    if (unit == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
      const char32_t lo = at((i + 1) * 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = kReplacement;
    put_utf8(out, cp);
  }
  if (in.size() % static_cast<std::size_t>(unit) != 0) put_utf8(out, kReplacement);
  return out;
}

}  // namespace

bool is_gzip(std::string_view b) {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0x1f && static_cast<unsigned char>(b[1]) == 0x8b;
}

Result<std::string> inflate_capped(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return err("gzip body could not be read");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated: keep what came
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return err("gzip body is corrupt");
    }
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kMaxFeedBytes) {
      inflateEnd(&z);
      return err(fmt::format("feed body exceeds the limit of {} bytes once inflated", kMaxFeedBytes));
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated: keep what came
  }
  inflateEnd(&z);
  return out;
}

// The encoding named by the XML declaration, lower-cased; "" when there is none.
std::string declared_encoding(std::string_view doc) {
  if (!doc.starts_with("<?xml")) return {};
  const std::size_t end = doc.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = doc.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t')) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char q = decl[i++];
  const std::size_t close = decl.find(q, i);
  if (close == std::string_view::npos) return {};
  return lower_ascii(decl.substr(i, close - i));
}

// A body whose byte-order mark, or whose first characters, show it is UTF-16 or UTF-32:
// the text as UTF-8. nullopt for a body in a byte encoding (UTF-8, ISO-8859-1, ...).
std::optional<std::string> decode_unicode(std::string_view b) {
  auto byte = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    b.remove_prefix(3);
    return text::valid_utf8(b) ? std::string(b) : text::lossy(b);
  }
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) return from_wide(b.substr(4), 4, true);
  if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) return from_wide(b.substr(4), 4, false);
  if (byte(0) == 0xFE && byte(1) == 0xFF) return from_wide(b.substr(2), 2, true);
  if (byte(0) == 0xFF && byte(1) == 0xFE) return from_wide(b.substr(2), 2, false);
  // No mark: a document begins with an ASCII character ("<", "{" or white space), which
  // UTF-16 writes as that byte beside a zero byte.
  if (b.size() >= 4) {
    const bool z0 = byte(0) == 0, z1 = byte(1) == 0, z2 = byte(2) == 0, z3 = byte(3) == 0;
    if (z0 && z1 && z2 && !z3) return from_wide(b, 4, true);
    if (!z0 && z1 && z2 && z3) return from_wide(b, 4, false);
    if (z0 && !z1 && z2 && !z3) return from_wide(b, 2, true);
    if (!z0 && z1 && !z2 && z3) return from_wide(b, 2, false);
  }
  return std::nullopt;
}

// windows-1252's 0x80..0x9F; 0 where the code page has no character (kept as the C1 code).
constexpr char16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string from_single_byte(std::string_view in, bool cp1252) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (unsigned char c : in) {
    char32_t cp = c;
    if (cp1252 && c >= 0x80 && c < 0xA0 && kCp1252[c - 0x80] != 0) cp = kCp1252[c - 0x80];
    put_utf8(out, cp);
  }
  return out;
}

// Escapes every "&" that does not begin one of the five predefined references or a
// character reference, so the parser never looks an entity up: "&nbsp;" reaches the
// text as written, a declared entity stays unexpanded, a bare "&" (AT&T) stays an "&".
// CDATA sections and comments are copied untouched.
std::string neutralise_entities(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 64);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t amp = in.find_first_of("&<", i);
    if (amp == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, amp - i));
    i = amp;
    if (in[i] == '<') {
      std::string_view close;
      if (in.substr(i).starts_with("<![CDATA["))
        close = "]]>";
      else if (in.substr(i).starts_with("<!--"))
        close = "-->";
      if (close.empty()) {
        out.push_back('<');
        ++i;
        continue;
      }
      std::size_t end = in.find(close, i + 4);
      end = end == std::string_view::npos ? in.size() : end + close.size();
      out.append(in.substr(i, end - i));
      i = end;
      continue;
    }
    // in[i] == '&'
    std::size_t j = i + 1;
    bool keep = false;
    if (j < in.size() && in[j] == '#') {
      std::size_t k = j + 1;
      const bool hex = k < in.size() && (in[k] == 'x' || in[k] == 'X');
      if (hex) ++k;
      const std::size_t digits_at = k;
      while (k < in.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(in[k])) : std::isdigit(static_cast<unsigned char>(in[k]))))
        ++k;
      keep = k > digits_at && k < in.size() && in[k] == ';';
    } else {
      std::size_t k = j;
      while (k < in.size() && k - j < 64 && is_name_byte(static_cast<unsigned char>(in[k]))) ++k;
      if (k < in.size() && in[k] == ';') {
        const std::string_view name = in.substr(j, k - j);
        keep = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
      }
    }
    out.append(keep ? "&" : "&amp;");
    ++i;
  }
  return out;
}

}  // namespace lode::news::feed_internal
