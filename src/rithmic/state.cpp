/*
 * Keeps the module's process-wide slots, queues and history socket, and stops the sessions held in
 * the slots. Each accessor returns a reference to one object made by its first call, and C++ runs
 * such an initializer once even when threads race to it. Stopping a session signals it first and
 * leaves the abort to a separate task, so the caller does not wait for the session to end.
 */
#include "rithmic/state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace lode::rithmic {

SessionSlot& ticker_task() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& s = *new SessionSlot();
  return s;
}
SessionSlot& order_task() {
  static auto& s = *new SessionSlot();
  return s;
}
SessionSlot& pnl_task() {
  static auto& s = *new SessionSlot();
  return s;
}
OrderTx& order_tx() {
  static auto& s = *new OrderTx();
  return s;
}
OrderCtxSlot& order_ctx_slot() {
  static auto& s = *new OrderCtxSlot();
  return s;
}
Reasks& order_reasks() {
  static auto& s = *new Reasks();
  return s;
}
Reasks& pnl_reasks() {
  static auto& s = *new Reasks();
  return s;
}
std::atomic<std::uint64_t>& listing_asks() {
  static auto& s = *new std::atomic<std::uint64_t>(0);
  return s;
}
HistorySocket& history_ws() {
  static auto& s = *new HistorySocket();
  return s;
}
HistoryLastUse& history_last_use() {
  static auto& s = *new HistoryLastUse();
  return s;
}

rt::awaitable<bool> sleep_unless_stopped(std::chrono::milliseconds d, rt::StopSignal& stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (stop.requested()) co_return true;
  auto slept = rt::sleep(d);
  auto stopped = stop.wait();
  auto r = co_await (std::move(slept) || std::move(stopped));
  // The index tells which operand finished first: 0 is the sleep, 1 the stop.
  co_return r.index() == 1;
}

void stop_entry(SessionEntry e) {
  if (e.stop) e.stop->notify();
  if (!e.task) return;
  const auto grace = timing().stop_abort;
  rt::spawn([task = std::move(e.task), grace]() -> rt::awaitable<void> {
    co_await rt::sleep(grace);
    task.abort();  // no effect on a session that already ended
  });
}

void stop_session(SessionSlot& slot) {
  std::lock_guard lk(slot.mu);
  if (!slot.entry) return;
  // Moved out under the lock, so a second call finds the slot empty and the entry is stopped once.
  SessionEntry e = std::move(*slot.entry);
  slot.entry.reset();
  stop_entry(std::move(e));
}

}  // namespace lode::rithmic
