#pragma once
// UTF-8 and Unicode white space, shared by every module that checks outside text.
#include <cstddef>
#include <string>
#include <string_view>

namespace lode::text {

// Decodes one code point at `i`; returns its length, or 0 for an ill-formed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

bool valid_utf8(std::string_view s);

// Unicode White_Space.
bool is_white_space(char32_t c);

// True when `s` is valid UTF-8 made of white space only (the empty text included).
bool blank(std::string_view s);

// Removes Unicode white space at both ends; an ill-formed byte counts as text.
std::string trim(std::string_view s);

// Replaces each ill-formed byte with U+FFFD.
std::string lossy(std::string_view s);

// At most `limit` bytes of `s` for quoting outside text in a message: cut at a character's
// boundary, followed by "… (N bytes)" when anything was left out.
std::string clip(std::string_view s, std::size_t limit = 64);

// Full Unicode lower-casing (language-neutral, through ICU), so "ÉNERGIE" and "İ" fold
// as the standard says; an ill-formed byte becomes U+FFFD first. ASCII-only text takes a
// fast path with the same result.
std::string lower(std::string_view s);

}  // namespace lode::text
