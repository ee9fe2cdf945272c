#pragma once
// WebSocket client (ws and wss) and a plain TCP connect helper on the shared runtime.
// One WebSocket may be used from several coroutines at once: one receiver waiting while
// any number of senders write; writes are serialised, frames are never interleaved.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"
#include "net/tls.hpp"

namespace lode::net {

using Millis = std::chrono::milliseconds;

struct WsOptions {
  std::vector<Header> headers;    // sent on the handshake; sensitive values are never logged
  std::string user_agent;         // empty: the library's default agent
  Millis connect_timeout{10000};  // resolve, connect, TLS and handshake together; also bounds the closing handshake
  std::optional<Millis> idle_timeout;  // when set: pings at half of it, and the link drops after it without traffic
  std::size_t max_message = 64u * 1024 * 1024;
  Roots roots = Roots::Compiled;
};

struct WsMessage {
  bool binary = false;
  std::string data;
};

// What a read ended with, for readers that treat a peer's close frame, the end of the
// stream and a transport failure apart. Pings are answered by the client itself with a
// pong carrying the same payload, and pongs are dropped, without ending the read.
struct WsEvent {
  enum class Kind { Message, Closed, Ended };
  Kind kind = Kind::Message;
  WsMessage message;  // for Message
};

class WebSocket {
 public:
  // Connects to a ws:// or wss:// URL (wss: SNI and a verified certificate for the host).
  static rt::awaitable<Result<std::shared_ptr<WebSocket>>> connect(std::string url, WsOptions opts);
  // With default options. Not a default argument: GCC 12 frees a defaulted coroutine
  // argument twice, so the options are made here and moved in.
  static rt::awaitable<Result<std::shared_ptr<WebSocket>>> connect(std::string url) {
    WsOptions opts;
    return connect(std::move(url), std::move(opts));
  }

  rt::awaitable<Status> send_text(std::string text);
  rt::awaitable<Status> send_binary(std::string bytes);
  // A ping control frame (payload cut to 125 bytes), for peers that want a keep-alive
  // from the client however busy the link is.
  rt::awaitable<Status> send_ping(std::string payload = {});
  // The next data frame. Fails once the link ends: "websocket closed by peer (code N)" after
  // a closing handshake, otherwise the transport's description. One receiver at a time.
  rt::awaitable<Result<WsMessage>> receive();
  // The next data frame, or Closed after the peer's close frame, or Ended when the stream
  // ended without one; an error is any other transport failure (its description).
  rt::awaitable<Result<WsEvent>> receive_event();
  // Sends a close frame and waits for the peer's answer (bounded by connect_timeout).
  rt::awaitable<Status> close(std::uint16_t code = 1000, std::string reason = {});
  // Sends a close frame without code or reason and returns at once: the closing handshake
  // finishes, or the link drops after connect_timeout, in the background. For a peer that
  // may have gone away and is not worth waiting for.
  void close_detached();

  // Ends the link at once, without a closing handshake: a pending receive ends with an
  // error. For a link known to be dead.
  void drop();

  bool is_open() const;
  // The peer's close code once it closed, 0 before.
  std::uint16_t close_code() const;
  // Whether the peer sent a close frame; true as soon as the frame is read, before a send
  // that races it fails.
  bool closed_by_peer() const;
  // When the peer was last heard from, by the process's monotonic clock: any frame, data or
  // control (a pong answering a ping counts); the moment the link opened before the first.
  clock::Mono last_heard() const;
  // Frames heard from the peer so far, of any kind.
  std::uint64_t frames_heard() const;

  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  struct Impl;

 private:
  explicit WebSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Ends a link whose peer has gone quiet: when nothing has been heard for longer than
// `limit` (on the process's monotonic clock), and no frame at all came since the previous
// look either, the link is dropped, so the pending receive ends as on a lost connection. This
// catches a half-open socket: a peer or path that went away without a word, which a read
// alone would wait on for ever. Stops watching when destroyed.
class SilenceWatch {
 public:
  SilenceWatch(const std::shared_ptr<WebSocket>& ws, Millis limit);
  ~SilenceWatch();
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // True once the watch dropped the link.
  bool fired() const;
  // The reason to give for a link it dropped: "idle timeout: no frames for {}s (half-open socket)".
  std::string message() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Opens a TCP connection within `timeout` (name resolution included). The socket uses
// the awaiting coroutine's executor.
rt::awaitable<Result<boost::asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port, Millis timeout);

}  // namespace lode::net
