#pragma once
// Events to the windows' pages. Any thread may emit; each window that listens for the
// event gets it in its batch, and the batch goes to the page as one
// __lodeDeliver([[name, payload], ...]) call: within one frame's length when it holds any
// other event, and at the pace the page draws live data (kLiveMs) while it holds market
// data alone, so a busy feed wakes the page a few times a second rather than once per trade.
// Every event is delivered, in the order emitted. An event nobody listens for is dropped
// before its payload is even rendered.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "desktop/windows.hpp"

namespace lode::desktop {

// The payload text the page receives; invalid UTF-8 is replaced, never thrown on.
std::string json_text(const Json& j);

// Market data that only feeds what the page draws (trades, quotes, books, candles): it may
// wait for the page's live pace. Orders, positions, statuses and the rest go within a frame.
bool paced_event(std::string_view event);

// When a window's delivery should fire after an event joins its batch: nothing when the
// delivery already scheduled is soon enough, else the delay of the one to schedule in its
// place. `scheduled`: a delivery is pending; `scheduled_paced`: it waits the live pace.
std::optional<unsigned> delivery_delay(bool scheduled, bool scheduled_paced, bool paced);

class EventBatcher {
 public:
  explicit EventBatcher(Windows& windows) : windows_(windows) {}

  // Any thread.
  void emit(std::string_view event, const Json& payload);
  void listen(std::string_view label, std::string_view event);
  void unlisten(std::string_view label, std::string_view event);
  bool listens(std::string_view label, std::string_view event);

  // Main thread: the window's life.
  void opened(const std::string& label);
  void reset(const std::string& label);  // a new page: its subscriptions and batch go
  void closed(Window& w);

  // Straight to one window, outside the frame batch (window-local notices).
  static void deliver_to(Window& w, std::string_view event, std::string_view payload);

 private:
  // Per-window state, shared with emitting threads under mu_.
  struct Slot {
    std::set<std::string, std::less<>> subs;
    std::string batch;  // "[name,payload],[name,payload]"
    std::size_t count = 0;
    bool scheduled = false;
    bool paced = false;  // the delivery scheduled waits the live pace
  };
  static constexpr std::size_t kMaxQueued = 20'000;  // per window, between two frames
  static constexpr guint kBatchMs = 16;              // one frame's length
  static constexpr guint kLiveMs = 100;              // the page's fastest live redraw

 public:
  static constexpr guint frame_ms() { return kBatchMs; }
  static constexpr guint live_ms() { return kLiveMs; }

 private:
  void schedule_flush(const std::string& label, guint delay);
  void cancel_tick(Window& w);
  void flush(Window& w);
  static gboolean on_timer(gpointer p);

  Windows& windows_;
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace lode::desktop
