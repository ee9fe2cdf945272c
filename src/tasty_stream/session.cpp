/*
 * Steps a live feed and a history request through the DXLink handshake, one received text per
 * call, and answers with a Reaction that the caller has to carry out. A request for authorization
 * is answered with the token, an authorization with the channel request, an opened channel with
 * the feed setup, and the first FEED_CONFIG leads to the subscription. The live side leaves the
 * subscription text to its caller and decodes into the caller's buffer; the history side builds
 * its own and gathers the bars itself. A frame that is not an object with a text type gives an
 * empty reaction.
 */
#include "tasty_stream/session.hpp"

namespace lode::tasty_stream {

// `fields` must list the columns in the order `feed_setup` asks for, as rows are read by it until
// a FEED_CONFIG replaces it.
LiveProtocol::LiveProtocol(std::string token, int channel, Json feed_setup, FieldLists fields)
    : token_(std::move(token)), channel_(channel), feed_setup_(std::move(feed_setup)), fields_(std::move(fields)) {}

LiveProtocol live_protocol(std::string token) {
  return LiveProtocol(std::move(token), kLiveChannel, live_feed_setup_msg(), live_fields());
}

Reaction LiveProtocol::on_text(std::string_view text, Decoded& out, std::int64_t now_s) {
  Reaction r;
  // The last argument turns parse exceptions off; broken text comes back as a discarded value.
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return r;
  const auto type_it = m.find("type");
  if (type_it == m.end() || !type_it->is_string()) return r;
  const std::string& type = type_it->get_ref<const std::string&>();

  if (type == "AUTH_STATE") {
    const auto st = m.find("state");
    const std::string state = st != m.end() && st->is_string() ? st->get<std::string>() : "";
    if (state == "UNAUTHORIZED") {
      // After authorization this state means the token was withdrawn. Before it, it is the
      // server's prompt, answered once per connection.
      if (authorized_) {
        r.drop_token = true;
        r.end = "deauthorized mid-stream (token expired)";
      } else if (!auth_sent_) {
        auth_sent_ = true;
        r.send.push_back(msg(auth_msg(token_)));
      }
    } else if (state == "AUTHORIZED" && !authorized_) {
      // Together with the check above, this keeps a repeated AUTHORIZED from requesting the
      // channel again.
      authorized_ = true;
      r.send.push_back(msg(channel_request_msg(channel_)));
    }
  } else if (type == "CHANNEL_OPENED") {
    r.send.push_back(msg(feed_setup_));
  } else if (type == "FEED_CONFIG") {
    // Each FEED_CONFIG updates the row layout, but only the first asks for a subscription.
    if (const auto ef = m.find("eventFields"); ef != m.end()) apply_feed_config(fields_, *ef);
    r.configured = true;
    if (!subscribed_) {
      subscribed_ = true;
      r.subscribe = true;
    }
  } else if (type == "FEED_DATA") {
    if (const auto d = m.find("data"); d != m.end()) {
      // Moved into the member so that the payload outlives the parsed message; the next FEED_DATA
      // with a payload overwrites it.
      last_data_ = std::move(*d);
      r.data = true;
      decode_feed_data(last_data_, fields_, trade_map_, candle_map_, now_s, out);
    }
  } else if (type == "ERROR") {
    const auto e = m.find("message");
    r.end = e != m.end() && e->is_string() ? "dxlink: " + e->get<std::string>() : std::string("dxlink error");
  }
  return r;
}

HistoryProtocol::HistoryProtocol(std::string token, std::string candle_symbol, std::int64_t from_time_ms)
    : token_(std::move(token)), candle_symbol_(std::move(candle_symbol)), from_time_(from_time_ms) {}

Reaction HistoryProtocol::on_text(std::string_view text) {
  Reaction r;
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return r;
  const auto type_it = m.find("type");
  if (type_it == m.end() || !type_it->is_string()) return r;
  const std::string& type = type_it->get_ref<const std::string&>();

  if (type == "AUTH_STATE") {
    const auto st = m.find("state");
    const std::string state = st != m.end() && st->is_string() ? st->get<std::string>() : "";
    if (state == "UNAUTHORIZED" && !auth_sent_) {
      auth_sent_ = true;
      r.send.push_back(msg(auth_msg(token_)));
    } else if (state == "AUTHORIZED") {
      authorized_ = true;
      r.send.push_back(msg(channel_request_msg(kHistoryChannel)));
    }
  } else if (type == "CHANNEL_OPENED") {
    r.send.push_back(msg(history_feed_setup_msg()));
  } else if (type == "FEED_CONFIG") {
    const auto ef = m.find("eventFields");
    if (ef != m.end() && ef->is_object()) {
      const auto c = ef->find("Candle");
      if (c != ef->end() && c->is_array()) {
        // Replaces the whole list, because a row's width is the list's length.
        fields_.clear();
        for (const auto& n : *c)
          if (n.is_string()) fields_.push_back(n.get<std::string>());
      }
    }
    if (!subscribed_) {
      subscribed_ = true;
      const Json entry{{"type", "Candle"}, {"symbol", candle_symbol_}, {"fromTime", from_time_}};
      // Json::array forces a list; plain braces around one element may be taken as a copy of it.
      r.send.push_back(msg(feed_subscription_msg(kHistoryChannel, Json::array({entry}))));
    }
  } else if (type == "FEED_DATA") {
    if (const auto d = m.find("data"); d != m.end()) collect_history(*d, fields_, bars_);
  } else if (type == "ERROR" && bars_.empty()) {
    // Reached only while no bar has been collected; a later ERROR does not end the call from here.
    const auto e = m.find("message");
    r.end = e != m.end() && e->is_string() ? "dxlink: " + e->get<std::string>() : std::string("dxlink error");
  }
  return r;
}

std::vector<market::Candle> HistoryProtocol::bars() const {
  std::vector<market::Candle> out;
  out.reserve(bars_.size());
  // The map is keyed by bar time, so the bars come out ascending and without duplicate times.
  for (const auto& [t, c] : bars_) out.push_back(c);
  return out;
}

}  // namespace lode::tasty_stream
