/*
 * Passes socket events through a queue from one reader coroutine to whoever waits; the reader
 * queues the terminal event before it closes the queue, so a consumer meets the real end first and
 * a made-up Ended on later calls.
 */
#include "rithmic/feed.hpp"

namespace lode::rithmic {

FrameFeed::FrameFeed(Ws ws) : ws_(std::move(ws)), ch_(std::make_shared<Ch>()) {
  reader_ = rt::spawn([ws = ws_, ch = ch_]() -> rt::awaitable<void> {
    for (;;) {
      auto got = co_await ws->receive_event();
      // Decided before the send below, which moves `got` away.
      const bool last = !got || got->kind != net::WsEvent::Kind::Message;
      ch->send(std::move(got));
      if (last) break;
    }
    ch->close();
  });
}

FrameFeed::~FrameFeed() {
  reader_.abort();
  ch_->close();
}

rt::awaitable<Result<net::WsEvent>> FrameFeed::next() {
  auto got = co_await ch_->receive();  // only ever awaited alone or under a time-out
  if (!got) co_return net::WsEvent{net::WsEvent::Kind::Ended, {}};
  co_return std::move(*got);
}

rt::awaitable<std::optional<Result<net::WsEvent>>> FrameFeed::next_within(std::chrono::milliseconds within) {
  if (auto got = take()) co_return got;
  auto wait = ch_->ready();
  const bool ready = co_await rt::timeout(std::move(wait), within);
  if (!ready) co_return std::nullopt;
  co_return take();
}

std::optional<Result<net::WsEvent>> FrameFeed::take() {
  // Queued events are tried before the closed check, so closing the queue hides none of them.
  if (auto got = ch_->try_receive()) return got;
  if (ch_->drained_and_closed()) return Result<net::WsEvent>(net::WsEvent{net::WsEvent::Kind::Ended, {}});
  return std::nullopt;
}

}  // namespace lode::rithmic
