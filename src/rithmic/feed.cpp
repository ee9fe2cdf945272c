#include "rithmic/feed.hpp"

namespace lode::rithmic {

FrameFeed::FrameFeed(Ws ws) : ws_(std::move(ws)), ch_(std::make_shared<Ch>()) {
  reader_ = rt::spawn([ws = ws_, ch = ch_]() -> rt::awaitable<void> {
    for (;;) {
      auto got = co_await ws->receive_event();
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
  auto got = co_await ch_->receive();
  if (!got) co_return net::WsEvent{net::WsEvent::Kind::Ended, {}};
  co_return std::move(*got);
}

rt::awaitable<std::optional<Result<net::WsEvent>>> FrameFeed::next_within(std::chrono::milliseconds within) {
  auto op = next();
  co_return co_await rt::timeout(std::move(op), within);
}

}  // namespace lode::rithmic
