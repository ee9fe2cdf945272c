/*
 * Keeps one open failure per key and logs when its state changes: fail opens, counts or replaces
 * the entry, ok closes it, and both hold the lock throughout.
 */
#include "core/log_repeats.hpp"

namespace lode::log {

namespace {
// Texts that differ only in their numbers ("after 10 ms", "after 12 ms") are one failure.
std::string shape(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // Each run of digits becomes one '#', so "after 10 ms" and "after 9 ms" both give "after # ms".
  for (char c : message) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit)
      out.push_back(c);
    else if (out.empty() || out.back() != '#')
      out.push_back('#');
  }
  return out;
}
}  // namespace

void Repeats::close_locked(const Entry& e) {
  if (e.count > 1) write(level_, target_, fmt::format("{} (repeated {} times)", e.message, e.count));
}

void Repeats::fail(std::string_view key, std::string_view message) {
  std::lock_guard lk(mu_);
  auto it = open_.find(key);
  if (it != open_.end() && shape(it->second.message) == shape(message)) {
    // The entry keeps its first text, so the closing line shows the numbers of the first report.
    ++it->second.count;
    return;
  }
  if (it != open_.end()) {
    close_locked(it->second);
    it->second = Entry{std::string(message), 1};
  } else {
    open_.emplace(std::string(key), Entry{std::string(message), 1});
  }
  write(level_, target_, message);
}

void Repeats::ok(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = open_.find(key);
  if (it == open_.end()) return;
  close_locked(it->second);
  open_.erase(it);
}

void Repeats::forget() {
  std::lock_guard lk(mu_);
  open_.clear();
}

}  // namespace lode::log
