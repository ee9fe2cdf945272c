// The browser's return to the loopback listener: its query read into a Callback, and
// the log line that tells what came without showing the code or the state.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "oauth/signin.hpp"

namespace lode::oauth {

namespace {

// The value of one hex digit in either case, or -1 for any other character, which the decoder
// takes as "not an escape".
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX pairs: "%2F" gives 2 * 16 + 15 = 47, a slash. A '%' without two hex digits after it
// stays as it is. If the decoded bytes aren't valid UTF-8, the whole value is returned undecoded,
// not just the offending part.
std::string percent_decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      int h = hexval(v[i + 1]), l = hexval(v[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  if (!text::valid_utf8(out)) return std::string(v);
  return out;
}

// Renders an optional text on one log line, as None or Some("..."), with quotes, backslashes and
// line breaks escaped so that the provider's text can't split the line or end the quotes early.
std::string debug_quoted(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  std::size_t i = 0;
  while (i < v->size()) {
    char32_t cp = 0;
    std::size_t len = text::decode(*v, i, cp);
    if (len == 0) {
      // An undecodable byte is written as an escape, and the index moves on by one byte so the
      // loop still ends.
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        else
          out.append(*v, i, len);
    }
    i += len;
  }
  return out + "\")";
}

}  // namespace

Callback parse_callback(std::string_view target) {
  Callback cb;
  auto q = target.find('?');
  if (q == std::string_view::npos) return cb;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    // A key without '=' gets an empty value, so a bare "code" counts as present.
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::optional<std::string>* slot = key == "code"                ? &cb.code
                                       : key == "state"             ? &cb.state
                                       : key == "error"             ? &cb.error
                                       : key == "error_description" ? &cb.error_description
                                                                    : nullptr;
    // Unknown keys have no slot and are skipped.
    if (slot) *slot = percent_decode_value(raw);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  if (cb.error_description) std::replace(cb.error_description->begin(), cb.error_description->end(), '+', ' ');
  return cb;
}

// For "/?error=access_denied" the line ends in error=Some("access_denied") desc=None.
std::string callback_line(const Callback& cb, bool state_match) {
  return fmt::format("callback: has_code={} has_state={} state_match={} error={} desc={}", cb.code.has_value(),
                     cb.state.has_value(), state_match, debug_quoted(cb.error), debug_quoted(cb.error_description));
}

}  // namespace lode::oauth
