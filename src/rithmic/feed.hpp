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

  // An event already queued, without waiting.
  std::optional<Result<net::WsEvent>> try_next() { return ch_->try_receive(); }

  const Ws& ws() const { return ws_; }

 private:
  using Ch = rt::Channel<Result<net::WsEvent>>;
  Ws ws_;
  std::shared_ptr<Ch> ch_;
  rt::TaskHandle reader_;
};

}  // namespace lode::rithmic
