#pragma once
// One reader per socket. A task reads every frame and queues it, so a session can wait for
// the next frame, a timer or a stop at once without ever cancelling a read in flight (a
// cancelled read may take part of a frame with it and leave the socket unusable).
#include <chrono>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/websocket.hpp"
#include "rithmic/queue.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

class FrameFeed {
 public:
  // Starts the reader. The last item it queues is the link's end: Closed, Ended or an error.
  explicit FrameFeed(Ws ws);
  // Stops the reader (the socket itself is left as it is).
  ~FrameFeed();
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  // The next event; after the end has been taken, Ended again.
  rt::awaitable<Result<net::WsEvent>> next();
  // The same, or nothing when `within` passes first (nothing queued is lost).
  rt::awaitable<std::optional<Result<net::WsEvent>>> next_within(std::chrono::milliseconds within);

  // Returns once an event is queued (or the reader has ended); takes nothing, so it may
  // lose a race without losing a frame.
  rt::awaitable<void> ready() { return ch_->ready(); }
  // An event already queued (Ended once the reader's end has been taken), without waiting.
  std::optional<Result<net::WsEvent>> take();

  const Ws& ws() const { return ws_; }

 private:
  using Ch = AsyncQueue<Result<net::WsEvent>>;
  Ws ws_;
  std::shared_ptr<Ch> ch_;
  rt::TaskHandle reader_;
};

}  // namespace lode::rithmic
