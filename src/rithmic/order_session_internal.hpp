#pragma once
// What the order and PnL sessions' files share (rithmic/order_session.hpp is the module's
// face): how an attempt ends, the order plant's login with its account discovery
// (order_login.cpp) and the PnL session's loop (pnl_session.cpp).
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "platform/shell.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/feed.hpp"
#include "rithmic/queue.hpp"
#include "rithmic/state.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic::session_internal {

namespace asio = boost::asio;
using Requests = AsyncQueue<OrderReq>;
inline constexpr const char* kLog = "rithmic";
inline constexpr const char* kStopped = "session stopped";

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline std::string may_have_been_placed(std::string_view what) {
  return fmt::format("{} -- it may have been placed; check your working orders before retrying", what);
}

// How one attempt ended: closed (no error) or with an error's message.
struct Ended {
  std::optional<std::string> error;
};

// Runs `op`; when the task was aborted, rethrows what it threw instead of treating it as
// a failure of the attempt.
template <class F>
rt::awaitable<Ended> guarded(F op) {
  std::exception_ptr thrown;
  std::string message;
  try {
    co_return co_await op();
  } catch (const std::exception& e) {
    thrown = std::current_exception();
    message = e.what();
  } catch (...) {
    thrown = std::current_exception();
    message = "unknown failure";
  }
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
  co_return Ended{message};
}

// ---- the order plant's login (order_login.cpp) ---------------------------------------

struct Opened {
  Ws ws;
  std::unique_ptr<FrameFeed> feed;
  OrderCtx ctx;
};

// Logs in to the order plant and learns the account and its trade routes, within the
// timing table's order_opening.
rt::awaitable<Result<Opened>> open_order_plant(const Creds& creds);

// ---- the PnL session (pnl_session.cpp) -------------------------------------------------

struct PnlTask {
  Shell* shell = nullptr;
  Creds creds;
  std::shared_ptr<rt::StopSignal> stop;
};

// Runs the PnL session until stopped: position updates become "rithmic-position" events;
// it reconnects after a failure and cools down after a throttled login.
rt::awaitable<void> pnl_loop(PnlTask t);

}  // namespace lode::rithmic::session_internal
