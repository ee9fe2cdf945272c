#pragma once
// The ticker session: one task that logs into the ticker plant, resolves its symbol to a
// contract, subscribes to trades, best bid and offer and order-level depth, and turns what
// arrives into "rithmic-trade", "rithmic-quote" and "rithmic-book" events (depth at most
// once per 100 ms), with "rithmic-stream" "up"/"down" around each session. It reconnects
// with a growing wait and gives up only for an unknown contract or a stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell.hpp"

namespace lode::rithmic {

using std::chrono::milliseconds;

// What follows a session that ended with `message`, after `lived`, with `remembered` as
// the wait remembered so far.
struct AfterSession {
  enum class Kind {
    Stopped,   // "session stopped": "down", no log line, the task ends
    Cooldown,  // a throttled login: the long pause; the remembered wait stays
    Final,     // "no contract for": "down", the task ends
    Retry,     // everything else: "down", then `wait`, which is remembered
  };
  Kind kind = Kind::Retry;
  milliseconds wait{0};
};
AfterSession after_session(std::string_view message, milliseconds remembered, std::chrono::nanoseconds lived,
                           milliseconds cooldown);

// Paces depth snapshots: at most one per 100 ms. A depth change the pace held back is sent
// by a timer 100 ms after the last snapshot, so the end of a burst is not left unshown.
class SnapshotGate {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr milliseconds kGap{100};
  explicit SnapshotGate(Time start) : last_(start) {}
  // After a depth message: true when a snapshot may be taken now; else it is held back.
  bool on_depth(Time now);
  // A snapshot went out at `now`.
  void sent(Time now) {
    last_ = now;
    held_ = false;
  }
  // The book had an empty side: nothing went out; the next depth message tries again.
  void skipped() { held_ = false; }
  // When a held-back change is due for its own snapshot.
  std::optional<Time> trailing_at() const;

 private:
  Time last_;
  bool held_ = false;
};

// The command's body: replaces the running ticker session (if any) with one for `symbol`
// on the exchange "CME". "connect Rithmic first" when no login is stored.
Status rithmic_start(Shell* shell, std::string symbol);

// The wait a session sleeps for a reconnect or cool-down wait it asks for (the same
// unless a test has replaced it).
milliseconds reconnect_sleep(milliseconds asked);

namespace testing {
// Maps each reconnect or cool-down wait the task asks for to the wait it sleeps (tests
// record the series without sitting through it); nullptr: the waits as asked.
void set_reconnect_sleep(std::function<milliseconds(milliseconds)> fn);
// Called with the template id of every binary frame the session reads; a throw from it
// ends the session as an unexpected failure would.
void set_frame_hook(std::function<void(std::int32_t)> fn);
}  // namespace testing

}  // namespace lode::rithmic
