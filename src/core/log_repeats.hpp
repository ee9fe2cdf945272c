#pragma once
// Says a recurring failure once. A source that fails the same way on every round (a feed
// offline, a missing key) would otherwise write the same line again and again: the first
// report of a key is logged, the same text again (numbers aside: timings vary) is only
// counted, and the count is logged when the state changes (another text, or the failure ends).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace lode::log {

class Repeats {
 public:
  Repeats(Level level, std::string target) : level_(level), target_(std::move(target)) {}

  // The key failed with this text: logged when it is new for the key, else counted.
  void fail(std::string_view key, std::string_view message);
  // The key's failure ended: its count is logged when it came more than once.
  void ok(std::string_view key);
  // Forgets every open failure without a word (a fresh start; tests).
  void forget();

 private:
  struct Entry {
    std::string message;
    std::uint64_t count = 0;
  };
  void close_locked(const Entry& e);

  Level level_;
  std::string target_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> open_;
};

}  // namespace lode::log
