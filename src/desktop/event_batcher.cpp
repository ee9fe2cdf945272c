/*
 * Collects events into one text batch per window and hands each batch to the page in a single
 * script call. emit appends to the slots under mu_ from the calling thread, then asks the main
 * thread to run schedule_flush. That sets a timer whose on_timer calls flush, which empties the
 * slot and runs the script. Slots are guarded by mu_, while a window's tick fields are used
 * without it and belong to the main thread.
 */
#include "desktop/event_batcher.hpp"

#include <vector>

#include "desktop/main_thread.hpp"

namespace lode::desktop {

namespace {

// What a pending delivery needs when it fires; freed by GLib when the source goes.
struct Tick {
  EventBatcher* batcher;
  Window* window;
};

}  // namespace

std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool paced_event(std::string_view event) {
  // Matches on the ending, so "x-trade" is paced and "x-trade-status" is not.
  for (std::string_view kind : {"-trade", "-quote", "-book", "-candle", "-opt-frame"})
    if (event.ends_with(kind)) return true;
  return false;
}

std::optional<unsigned> delivery_delay(bool scheduled, bool scheduled_paced, bool paced) {
  // With nothing pending, a trade gets 100 ms. An order event arriving next gets 16 ms in its
  // place, and further events of either sort get nullopt.
  const unsigned want = paced ? EventBatcher::live_ms() : EventBatcher::frame_ms();
  if (!scheduled) return want;
  // A pending paced delivery is brought forward by an event that may not wait; it then
  // carries the market data queued before that event, in order.
  if (scheduled_paced && !paced) return want;
  return std::nullopt;
}

void EventBatcher::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lk(mu_);
    bool any = false;
    for (auto& [label, slot] : slots_)
      if (slot.subs.find(event) != slot.subs.end()) any = true;
    if (!any) return;  // nobody listens: dropped before rendering
  }
  // Rendered once, outside the lock, and shared by the listening windows.
  std::string item = "[" + json_text(Json(event)) + "," + json_text(payload) + "]";
  const bool paced = paced_event(event);
  std::vector<std::pair<std::string, guint>> wake;
  {
    std::lock_guard lk(mu_);
    for (auto& [label, slot] : slots_) {
      // Subscriptions may have changed while the lock was free, so they are checked again. A
      // window with a full queue misses this event, and the others still get it.
      if (slot.subs.find(event) == slot.subs.end() || slot.count >= kMaxQueued) continue;
      if (!slot.batch.empty()) slot.batch.push_back(',');
      slot.batch += item;
      ++slot.count;
      if (auto delay = delivery_delay(slot.scheduled, slot.paced, paced)) {
        // Marked under the lock before the timer exists, so other emitting threads don't ask for
        // the same delivery again.
        slot.scheduled = true;
        slot.paced = paced;
        wake.emplace_back(label, *delay);
      }
    }
  }
  if (!wake.empty())
    on_main([this, wake = std::move(wake)] {
      for (const auto& [l, delay] : wake) schedule_flush(l, delay);
    });
}

void EventBatcher::listen(std::string_view label, std::string_view event) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(label);
  if (it == slots_.end()) it = slots_.emplace(std::string(label), Slot{}).first;
  it->second.subs.emplace(event);
}

void EventBatcher::unlisten(std::string_view label, std::string_view event) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(label);
  if (it == slots_.end()) it = slots_.emplace(std::string(label), Slot{}).first;
  if (auto s = it->second.subs.find(event); s != it->second.subs.end()) it->second.subs.erase(s);
}

bool EventBatcher::listens(std::string_view label, std::string_view event) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(label);
  if (it == slots_.end()) it = slots_.emplace(std::string(label), Slot{}).first;
  return it->second.subs.find(event) != it->second.subs.end();
}

void EventBatcher::opened(const std::string& label) {
  std::lock_guard lk(mu_);
  slots_[label];
}

void EventBatcher::reset(const std::string& label) {
  std::lock_guard lk(mu_);
  // The scheduled flags stay as they are, since a timer may be pending. Its flush clears them and
  // sends whatever the new page has queued by then.
  auto& slot = slots_[label];
  slot.subs.clear();
  slot.batch.clear();
  slot.count = 0;
}

void EventBatcher::closed(Window& w) {
  // The pending Tick holds a raw pointer to this window, so it must go before the window does.
  cancel_tick(w);
  std::lock_guard lk(mu_);
  slots_.erase(w.label);
}

gboolean EventBatcher::on_timer(gpointer p) {
  auto* t = static_cast<Tick*>(p);
  // The source ends with this call. Clearing its id first keeps cancel_tick from removing a source
  // that is gone.
  t->window->tick = 0;
  t->batcher->flush(*t->window);
  return G_SOURCE_REMOVE;
}

void EventBatcher::schedule_flush(const std::string& label, guint delay) {
  Window* w = windows_.find(label);
  // The window may have closed between the emit and this call.
  if (!w) return;
  // The delay alone tells the pace: 100 is paced, 16 is not.
  const bool paced = delay > kBatchMs;
  if (w->tick) {
    if (paced || !w->tick_paced) return;  // the pending delivery comes soon enough
    cancel_tick(*w);
  }
  auto free_tick = [](gpointer p) { delete static_cast<Tick*>(p); };
  // One delivery per frame's length, on a plain timer: a frame-clock tick callback would make
  // the view draw and composite a frame for every batch, even when the page changes nothing.
  w->tick = g_timeout_add_full(G_PRIORITY_DEFAULT, delay, on_timer, new Tick{this, w}, free_tick);
  w->tick_paced = paced;
}

void EventBatcher::cancel_tick(Window& w) {
  if (!w.tick) return;
  g_source_remove(w.tick);
  w.tick = 0;
}

void EventBatcher::flush(Window& w) {
  std::string batch;
  {
    std::lock_guard lk(mu_);
    auto& slot = slots_[w.label];
    // Taking the text and clearing the flags under one lock means an event arriving after it
    // starts a new batch and asks for a new timer.
    batch.swap(slot.batch);
    slot.count = 0;
    slot.scheduled = false;
    slot.paced = false;
  }
  if (batch.empty()) return;
  // The && makes the script do nothing on a page that has not defined the function. A batch of
  // ["a",1],["b",2] is passed as [["a",1],["b",2]].
  std::string js = "window.__lodeDeliver&&window.__lodeDeliver([" + batch + "])";
  webkit_web_view_evaluate_javascript(w.view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The payload must already be JSON text, as it is inserted unchanged. This call can overtake
// events still waiting in the window's batch.
void EventBatcher::deliver_to(Window& w, std::string_view event, std::string_view payload) {
  std::string js =
      "window.__lodeDeliver&&window.__lodeDeliver([[" + json_text(Json(event)) + "," + std::string(payload) + "]])";
  webkit_web_view_evaluate_javascript(w.view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace lode::desktop
