#pragma once
// One DXLink connection as the live and the options stream run it: the streaming token,
// the socket, SETUP, then one loop over three sources in arrival order (the keepalive
// tick, a wake-up of the stream's notifier and the next frame). A single reader task owns
// the socket's receive, so serving a tick or a wake-up never cancels a pending read.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/websocket.hpp"
#include "tasty_stream/session.hpp"

namespace lode::tasty_stream {

using Millis = std::chrono::milliseconds;

// Every wait of the three connections, injectable for tests.
struct Timings {
  Millis tick{25000};              // keepalive tick; the silence check runs on it
  Millis idle{90000};              // silence after which a connection is taken for dead
  Millis auth{20000};              // SETUP to AUTHORIZED, live and options
  Millis history_deadline{12000};  // a history call stops reading after this
  Millis history_wait{4000};       // one wait for a frame before the subscription
  Millis history_quiet{1200};      // silence after the subscription that ends a history call
  // The reconnect wait as the tasks sleep it (identity unless a test shortens or records).
  std::function<Millis(Millis)> reconnect;
};
Timings timings();

// Refuses a DXLink URL that is not wss:// unless it points at this machine: the
// streaming token is sent over it.
Status check_dxlink_url(std::string_view url);

// What a connection's owner adds to the protocol: the feed's reactions, its subscription
// and what it tells the interface.
class Feed {
 public:
  virtual ~Feed() = default;
  // One text frame: the protocol step plus whatever the owner sends to the interface.
  virtual Reaction on_text(std::string_view text) = 0;
  virtual bool authorized() const = 0;
  virtual bool subscribed() const = 0;
  // The FEED_SUBSCRIPTION text: on the first FEED_CONFIG (`first`) and on each wake-up
  // after it. May wait on the broker's REST API; no frame is read meanwhile.
  virtual rt::awaitable<std::string> subscription(bool first) = 0;
  // Called once the subscription went out.
  virtual void subscription_sent(bool first) = 0;
};

using FeedFactory = std::function<std::unique_ptr<Feed>(const std::string& token)>;

// Runs one connection to its end and answers the text it ended with. `log_connect`
// writes the "connecting {}" line (the live stream does, the options stream does not).
// A refused or withdrawn token is dropped from the cache on the way out.
rt::awaitable<std::string> run_connection(FeedFactory make, rt::Notifier& wake, bool log_connect);

// The frames of one socket as a queue: a task reads them one after another and stops at
// the link's end. Shared by the history call, which waits on it with time limits.
struct FrameQueue;
std::shared_ptr<FrameQueue> start_reading(std::shared_ptr<net::WebSocket> ws);
// The next frame (or the link's end as Closed, Ended or an error).
rt::awaitable<Result<net::WsEvent>> next_frame(std::shared_ptr<FrameQueue> q);

// Counts the coroutines of the DXLink connections while they run (connections, their
// readers and timers, history calls), so that a test can wait until an aborted stream has
// really let go of its socket before it tears its fakes down.
struct Active {
  Active();
  ~Active();
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;
};

namespace testing {
void set_timings(Timings t);
void reset_timings();
// Connection coroutines still running.
int active();
}  // namespace testing

}  // namespace lode::tasty_stream
