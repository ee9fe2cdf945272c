/*
 * Parses date text into UTC nanoseconds and serves wall and monotonic time that tests can replace.
 * A read checks an atomic flag, takes the mutex only when that flag is set, and uses the system
 * clock if no replacement is there. The setters change function and flag under the same mutex. The
 * monotonic advance is a separate atomic, added to whichever source answers.
 */
#include "core/clock.hpp"

#include <atomic>
#include <charconv>
#include <mutex>

namespace lode {

namespace {

template <class T>
bool digits(std::string_view s, T& out) {
  if (s.empty()) return false;
  // from_chars stops at the first character it cannot use, so the end check is what refuses "1x",
  // which would otherwise read as 1.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<UtcTime> parse_time(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0;
  unsigned mo = 0, d = 0;
  if (!digits(s.substr(0, 4), y) || !digits(s.substr(5, 2), mo) || !digits(s.substr(8, 2), d)) return std::nullopt;
  year_month_day ymd{year(y), month(mo), day(d)};
  if (!ymd.ok()) return std::nullopt;
  UtcTime t = sys_days(ymd);
  if (s.size() == 10) return t;
  if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s.size() < 19 || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int hh = 0, mm = 0, ss = 0;
  if (!digits(s.substr(11, 2), hh) || !digits(s.substr(14, 2), mm) || !digits(s.substr(17, 2), ss) || hh > 23 ||
      mm > 59 || ss > 60)
    return std::nullopt;
  // Second 60 is carried over, not clamped: 23:59:60 becomes 00:00:00 of the next day.
  t += hours(hh) + minutes(mm) + seconds(ss);
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t frac = 0;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are dropped, not rounded. For ".5" frac is 5 with n = 1, and the
      // padding loop multiplies by ten eight times to give 500,000,000 ns.
      if (n < 9) {
        frac = frac * 10 + (s[i] - '0');
        ++n;
      }
      ++i;
    }
    if (n == 0) return std::nullopt;
    while (n++ < 9) frac *= 10;
    t += nanoseconds(frac);
  }
  auto zone = s.substr(i);
  if (zone == "Z" || zone == "z") return t;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh = 0, om = 0;
    if (!digits(zone.substr(1, 2), oh) || !digits(zone.substr(4, 2), om)) return std::nullopt;
    auto off = hours(oh) + minutes(om);
    // The text holds local time, so an offset east of UTC is subtracted: 12:00 at +02:00 is 10:00
    // UTC.
    return zone[0] == '+' ? t - off : t + off;
  }
  return std::nullopt;
}

}  // namespace lode

namespace lode::clock {

namespace {

// Every read checks a flag first, so the common (unreplaced) path takes no lock.
struct Hooks {
  std::mutex mu;
  std::function<UtcTime()> wall;
  std::function<Mono()> mono;
};
Hooks& HOOKS() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& h = *new Hooks();
  return h;
}
std::atomic<bool> g_wall_set{false};
std::atomic<bool> g_mono_set{false};
std::atomic<std::int64_t> g_advance_ns{0};

}  // namespace

UtcTime now() {
  if (g_wall_set.load(std::memory_order_acquire)) {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    // Tested again under the lock, since the function may have been removed after the flag was
    // read. It runs with mu held, so a replacement must not call the setters or read a replaced
    // clock.
    if (h.wall) return h.wall();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}
std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}
std::int64_t unix_nanos() { return now().time_since_epoch().count(); }

Mono mono() {
  const auto ahead = std::chrono::nanoseconds(g_advance_ns.load(std::memory_order_relaxed));
  if (g_mono_set.load(std::memory_order_acquire)) {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    if (h.mono) return h.mono() + std::chrono::duration_cast<Mono::duration>(ahead);
  }
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<Mono::duration>(ahead);
}

namespace testing {

void set_wall(std::function<UtcTime()> clock) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  // The flag is read from clock before the move, which leaves clock in an unspecified state.
  g_wall_set = static_cast<bool>(clock);
  h.wall = std::move(clock);
}

void set_mono(std::function<Mono()> clock) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  g_mono_set = static_cast<bool>(clock);
  h.mono = std::move(clock);
}

void advance(std::chrono::nanoseconds by) { g_advance_ns.fetch_add(by.count(), std::memory_order_relaxed); }

void reset() {
  set_wall(nullptr);
  set_mono(nullptr);
  g_advance_ns = 0;
}

}  // namespace testing

}  // namespace lode::clock
