/*
 * Reads two families of internet date-time text into Unix seconds. The RFC 3339 reader works at
 * fixed character positions, while the RFC 822 reader first splits the text into parts and then
 * interprets each by its place. Both hand the local date and time to one shared function that
 * checks the ranges and counts the seconds, and then subtract the zone offset. A failed step ends
 * the parse with nullopt, and no state outlives a call.
 */
#include "core/dates.hpp"

#include <array>
#include <chrono>
#include <string>

namespace lode::dates {

namespace {

// Reads exactly n decimal digits starting at `at`; a sign or blank fails. The length check comes
// first, so callers may probe past the end of a short text, and `out` is written only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool lit(std::string_view s, std::size_t at, char c) { return at < s.size() && s[at] == c; }

// Only upper bounds are checked for the time, because callers pass values built from digits, which
// cannot be negative. The result ignores zones: 1970-01-02 01:00:00 gives 1 * 86,400 + 3,600 =
// 90,000.
std::optional<std::int64_t> civil_secs(int y, int mo, int d, int h, int mi, int sec) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  if (sec == 60) sec = 59;  // a leap second counts as the second before it
  const std::int64_t days = sys_days(ymd).time_since_epoch().count();
  return days * 86'400 + h * 3600 + mi * 60 + sec;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares with ASCII case folding only, so the process locale cannot change which month or zone
// names match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits on white space and commas, which RFC 822 dates use between their parts.
std::array<std::string_view, 8> tokens(std::string_view s, std::size_t& n) {
  // The parts are views into `s` and are valid only as long as its text is.
  std::array<std::string_view, 8> out{};
  n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != ',') ++i;
    // A ninth part sets n to 9, one more than the array holds. The caller must check n before
    // indexing; rfc822_secs does so by refusing more than 6.
    if (n == out.size()) {
      n = out.size() + 1;  // too many parts
      return out;
    }
    out[n++] = s.substr(start, i - start);
  }
  return out;
}

// Answers 1 to 12, or 0 for a word that is no month, which the caller must test before using it.
int month_of(std::string_view t) {
  static constexpr std::array<std::string_view, 12> kShort = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 12> kLong = {"january",   "february", "march",    "april",
                                                             "may",       "june",     "july",     "august",
                                                             "september", "october",  "november", "december"};
  for (int m = 0; m < 12; ++m)
    if (iequals(t, kShort[m]) || iequals(t, kLong[m])) return m + 1;
  if (iequals(t, "sept")) return 9;
  return 0;
}

std::optional<int> number(std::string_view t) {
  // Four digits at most keeps v below 10,000, so the sum cannot overflow. Leading zeros are fine:
  // "02" gives 2.
  if (t.empty() || t.size() > 4) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Zone offset in seconds east of UTC.
std::optional<int> zone_of(std::string_view z) {
  // Reading z[0] needs a non-empty part, which tokens guarantees for the parts it counts.
  if ((z[0] == '+' || z[0] == '-') && (z.size() == 5 || (z.size() == 6 && z[3] == ':'))) {
    int hh, mm;
    // Minutes are taken from the last two characters, so "+0530" and "+05:30" share this path;
    // both give 5 * 3600 + 30 * 60 = 19,800.
    if (!digits(z, 1, 2, hh) || !digits(z, z.size() - 2, 2, mm) || hh > 23 || mm > 59) return std::nullopt;
    const int v = hh * 3600 + mm * 60;
    return z[0] == '-' ? -v : v;
  }
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 11> kNamed = {{{"gmt", 0},
                                                    {"ut", 0},
                                                    {"utc", 0},
                                                    {"z", 0},
                                                    {"est", -5},
                                                    {"edt", -4},
                                                    {"cst", -6},
                                                    {"cdt", -5},
                                                    {"mst", -7},
                                                    {"mdt", -6},
                                                    {"pst", -8}}};
  for (const auto& n : kNamed)
    if (iequals(z, n.name)) return n.hours * 3600;
  if (iequals(z, "pdt")) return -7 * 3600;
  // Other single-letter military zones: RFC 2822 says their sign was defined backwards
  // in RFC 822, so they are to be taken as UTC.
  if (z.size() == 1 && ((z[0] >= 'a' && z[0] <= 'z') || (z[0] >= 'A' && z[0] <= 'Z')) && lower(z[0]) != 'j') return 0;
  // The letter J ends up here along with unknown names, so the whole date is refused instead of
  // being read as UTC.
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> rfc3339_secs(std::string_view s) {
  // YYYY-MM-DD, "T" (or "t" or a blank, as RFC 3339 allows), HH:MM:SS, an optional
  // fraction, then "Z" or a numeric offset.
  int y, mo, d, h, mi, sec;
  // The numbers start out unset, and the checks run left to right; none is used unless each digits
  // call has succeeded.
  if (!digits(s, 0, 4, y) || !lit(s, 4, '-') || !digits(s, 5, 2, mo) || !lit(s, 7, '-') || !digits(s, 8, 2, d))
    return std::nullopt;
  if (!(lit(s, 10, 'T') || lit(s, 10, 't') || lit(s, 10, ' '))) return std::nullopt;
  if (!digits(s, 11, 2, h) || !lit(s, 13, ':') || !digits(s, 14, 2, mi) || !lit(s, 16, ':') || !digits(s, 17, 2, sec))
    return std::nullopt;
  // Nineteen characters, "YYYY-MM-DDTHH:MM:SS", have been matched; from here on i marks the first
  // character not yet accepted.
  std::size_t i = 19;
  if (lit(s, i, '.')) {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (lit(s, i, 'Z') || lit(s, i, 'z')) {
    ++i;
  } else if (lit(s, i, '+') || lit(s, i, '-')) {
    const int sign = s[i] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || !lit(s, i + 3, ':') || !digits(s, i + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone refuses the text, so "...Zx" does not pass as "...Z".
  if (i != s.size()) return std::nullopt;
  auto t = civil_secs(y, mo, d, h, mi, sec);
  if (!t) return std::nullopt;
  // Local time minus the offset is UTC: 08:30 at -05:00 has offset -18,000, which gives 13:30.
  return *t - offset;
}

std::optional<std::int64_t> rfc822_secs(std::string_view s) {
  std::size_t n = 0;
  auto t = tokens(s, n);
  // At most six parts fit: weekday, day, month, year, time and zone. At least four keeps t[k + 2]
  // below within the parts found, even when k is 1.
  if (n < 4 || n > 6) return std::nullopt;
  std::size_t k = 0;
  // An optional weekday: any word of letters before the day number.
  if (!number(t[0])) {
    for (char c : t[0])
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')) return std::nullopt;
    // k is the index of the day number; the later fields are found relative to it.
    k = 1;
  }
  if (n - k < 4 && n - k != 3) return std::nullopt;
  auto d = number(t[k]);
  const int mo = month_of(t[k + 1]);
  auto y = number(t[k + 2]);
  if (!d || t[k].size() > 2 || mo == 0 || !y) return std::nullopt;
  int year = *y;
  // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, but
  // "0050" stays year 50. Lengths one and three are refused.
  if (t[k + 2].size() == 2)
    year += year < 50 ? 2000 : 1900;
  else if (t[k + 2].size() != 4)
    return std::nullopt;
  // A date without a time is refused here, before t[k + 3] is read as the clock.
  if (n - k < 4) return std::nullopt;
  // HH:MM or HH:MM:SS
  std::string_view clock = t[k + 3];
  int h, mi, sec = 0;
  if (!digits(clock, 0, 2, h) || !lit(clock, 2, ':') || !digits(clock, 3, 2, mi)) return std::nullopt;
  if (clock.size() == 8) {
    if (!lit(clock, 5, ':') || !digits(clock, 6, 2, sec)) return std::nullopt;
  } else if (clock.size() != 5) {
    return std::nullopt;
  }
  int offset = 0;
  const std::size_t rest = n - k - 4;
  // Six parts without a weekday leave two after the time, as in "2 Oct 2002 15:00 +0200 X", and
  // are refused.
  if (rest > 1) return std::nullopt;
  if (rest == 1) {
    auto z = zone_of(t[k + 4]);
    if (!z) return std::nullopt;
    offset = *z;
  }
  auto secs = civil_secs(year, mo, *d, h, mi, sec);
  if (!secs) return std::nullopt;
  return *secs - offset;
}

}  // namespace lode::dates
