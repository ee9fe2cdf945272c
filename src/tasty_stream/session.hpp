#pragma once
// The DXLink conversation of one connection as a reducer: each text frame in, what to
// send and whether the connection ends out. The connection loop owns the socket, the
// timers and the plan; this owns the order of the handshake.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasty_stream/dxlink.hpp"

namespace lode::tasty_stream {

struct Reaction {
  std::vector<std::string> send;   // frames to send, in order
  bool subscribe = false;          // first FEED_CONFIG: build a plan and subscribe
  bool configured = false;         // any FEED_CONFIG, the first included
  bool data = false;               // a FEED_DATA (its `data` kept as last_data())
  bool drop_token = false;         // the server refused the token: fetch a new one next time
  std::optional<std::string> end;  // the connection ends with this text
};

// The live stream's (channel 3) and the options stream's (channel 7) side of the
// handshake and its data; the history connection's differences are flags.
class LiveProtocol {
 public:
  LiveProtocol(std::string token, int channel, Json feed_setup, FieldLists fields);

  // One text frame. FEED_DATA rows go to `out` through the current maps.
  Reaction on_text(std::string_view text, Decoded& out, std::int64_t now_s);

  bool authorized() const { return authorized_; }
  bool subscribed() const { return subscribed_; }
  const FieldLists& fields() const { return fields_; }
  void set_maps(SymbolMap trade_map, SymbolMap candle_map) {
    trade_map_ = std::move(trade_map);
    candle_map_ = std::move(candle_map);
  }
  // The raw `data` of the last FEED_DATA, for a connection that decodes its own types.
  const Json& last_data() const { return last_data_; }

 private:
  std::string token_;
  int channel_;
  Json feed_setup_;
  FieldLists fields_;
  SymbolMap trade_map_, candle_map_;
  Json last_data_;
  bool auth_sent_ = false, authorized_ = false, subscribed_ = false;
};

// The live stream's protocol on channel 3.
LiveProtocol live_protocol(std::string token);

// One candle-history request on channel 5: a single Candle subscription from `fromTime`,
// rows collected by bar time. Each AUTHORIZED gets a CHANNEL_REQUEST; an ERROR before any
// bar fails the request rather than passing for an empty history.
class HistoryProtocol {
 public:
  HistoryProtocol(std::string token, std::string candle_symbol, std::int64_t from_time_ms);

  Reaction on_text(std::string_view text);

  bool authorized() const { return authorized_; }
  bool subscribed() const { return subscribed_; }
  // The bars so far in ascending time.
  std::vector<market::Candle> bars() const;

 private:
  std::string token_, candle_symbol_;
  std::int64_t from_time_;
  std::vector<std::string> fields_ = history_candle_fields();
  std::map<std::int64_t, market::Candle> bars_;
  bool auth_sent_ = false, authorized_ = false, subscribed_ = false;
};

}  // namespace lode::tasty_stream
