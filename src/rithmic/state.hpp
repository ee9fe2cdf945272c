#pragma once
// The Rithmic module's process-wide state: the three session slots, the order session's
// request channel and account context, and the cached history socket. Each is created on
// first use behind its own lock; blocking locks are held only to take or replace content.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "rithmic/feed.hpp"
#include "rithmic/queue.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

// A running session: its task and the stop notifier it shares with the task.
struct SessionEntry {
  rt::TaskHandle task;
  std::shared_ptr<rt::StopSignal> stop;
};

struct SessionSlot {
  std::mutex mu;
  std::optional<SessionEntry> entry;
};

SessionSlot& ticker_task();  // TICKER_TASK
SessionSlot& order_task();   // ORDER_TASK
SessionSlot& pnl_task();     // PNL_TASK

// Where a queued request stands, shared by its command and the session and changed only
// by compare-and-swap: the session writes a request only when it takes it from Queued to
// Written, and a command that gave up takes it from Queued to Abandoned, so a request
// whose caller has gone is never written.
enum class ReqState : int { Queued, Written, Abandoned };

// The session's answer to one request: the reply text, or an error's message.
struct OrderAnswer {
  bool ok = false;
  std::string text;
};

// One order-plant request handed to the order session.
struct OrderReq {
  std::string message;  // one encoded request, written unchanged
  std::string label;    // for the session's reply texts and log lines
  rt::OneShot<OrderAnswer> reply;
  std::int32_t expected_template = 0;
  std::string tag;  // the request's one user_msg element, echoed by the plant's replies
  std::shared_ptr<std::atomic<ReqState>> state = std::make_shared<std::atomic<ReqState>>(ReqState::Queued);
};

// What the order session learned while opening.
struct OrderCtx {
  std::string fcm_id;
  std::string ib_id;
  std::string account_id;
  std::map<std::string, std::string> routes;
  double heartbeat_interval = 60;
};

struct OrderTx {
  std::mutex mu;
  std::shared_ptr<AsyncQueue<OrderReq>> sender;  // ORDER_TX
};
struct OrderCtxSlot {
  std::mutex mu;
  std::optional<OrderCtx> ctx;  // ORDER_CTX
};
OrderTx& order_tx();
OrderCtxSlot& order_ctx_slot();

// Asks the running order and PnL sessions to tell the account's state again as after a
// login (the working orders, then the positions, which the order session asks for once its
// listing has ended): a window that opened or reloaded after the login has heard none of it,
// and a fill it hears later must be counted against the day's fills it would otherwise not
// know.
using Reasks = AsyncQueue<std::monostate>;
Reasks& order_reasks();
Reasks& pnl_reasks();

// How many listings have been asked since the process started, each ask numbered by it. A
// listing written once ask n was counted answers every ask up to n: a window that asked after
// an order whose answer it lost knows by the number whether a listing came after that order.
std::atomic<std::uint64_t>& listing_asks();

// HISTORY_WS: one logged-in history socket, reached only under its asynchronous lock.
struct HistorySocket {
  rt::AsyncMutex lock;
  Ws ws;
  std::shared_ptr<FrameFeed> feed;  // the socket's one reader, made with it
};
HistorySocket& history_ws();
// HISTORY_LAST_USE: the monotonic time of the last history request that used the socket.
struct HistoryLastUse {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> at;
};
HistoryLastUse& history_last_use();

// Sleeps for `d` unless the stop comes first; true when it did.
rt::awaitable<bool> sleep_unless_stopped(std::chrono::milliseconds d, rt::StopSignal& stop);

// Signals the entry's stop (it stays set) and aborts its task
// timing().stop_abort later if it still runs. Returns at once.
void stop_entry(SessionEntry e);
// Takes the slot's entry out and stops it; an empty slot does nothing.
void stop_session(SessionSlot& slot);

}  // namespace lode::rithmic
