#pragma once
// R|Protocol framing: one Protocol Buffers message per binary WebSocket frame, its kind in
// field 154467 `template_id`. Readers peek the kind with template_of() and decode only
// the templates they handle, each with its own definition and strictly: whatever the
// gateway sends gives a message or an error naming Message.field, never a crash.
//
//   auto id = rti::template_of(frame);
//   if (id && *id == rti::kResponseLogin) {
//     auto r = rti::decode<rti::ResponseLogin>(frame);  // Result<ResponseLogin>
//   }
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "rithmic/proto/market.pb.h"
#include "rithmic/proto/notify.pb.h"
#include "rithmic/proto/order.pb.h"
#include "rithmic/proto/session.pb.h"

namespace lode::rithmic::rti {

using namespace ::lodestone::rti;

// Frames above this are refused by the decoder and by the Rithmic sockets alike.
inline constexpr std::size_t kMaxFrame = 1u << 20;
inline constexpr int kFieldTemplateId = 154467;

// Template ids of every kind the system sends or reads.
enum : std::int32_t {
  kRequestLogin = 10,
  kResponseLogin = 11,
  kRequestLogout = 12,
  kRequestRithmicSystemInfo = 16,
  kResponseRithmicSystemInfo = 17,
  kRequestHeartbeat = 18,
  kRequestMarketDataUpdate = 100,
  kRequestFrontMonthContract = 113,
  kResponseFrontMonthContract = 114,
  kRequestDepthByOrderUpdates = 117,
  kLastTrade = 150,
  kBestBidOffer = 151,
  kDepthByOrder = 160,
  kRequestTimeBarReplay = 202,
  kResponseTimeBarReplay = 203,
  kRequestLoginInfo = 300,
  kResponseLoginInfo = 301,
  kRequestAccountList = 302,
  kResponseAccountList = 303,
  kRequestSubscribeForOrderUpdates = 308,
  kRequestTradeRoutes = 310,
  kResponseTradeRoutes = 311,
  kRequestNewOrder = 312,
  kResponseNewOrder = 313,
  kRequestModifyOrder = 314,
  kResponseModifyOrder = 315,
  kRequestCancelOrder = 316,
  kResponseCancelOrder = 317,
  kRequestShowOrders = 320,
  kResponseShowOrders = 321,
  kRequestOcoOrder = 328,
  kResponseOcoOrder = 329,
  kRithmicOrderNotification = 351,
  kExchangeOrderNotification = 352,
  kRequestPnLPositionUpdates = 400,
  kRequestPnLPositionSnapshot = 402,
  kResponsePnLPositionSnapshot = 403,
  kInstrumentPnLPositionUpdate = 450,
};

// Plants by RequestLogin's infra_type.
enum class Plant : std::int32_t { Ticker = 1, Order = 2, History = 3, Pnl = 4 };

// Reads a varint of at most ten bytes at `p`, moving past it; false when it runs past `end`
// or past ten bytes.
inline bool read_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  if (p != end && *p < 0x80) {  // most values are one byte
    v = *p++;
    return true;
  }
  v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (p == end) return false;
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The template id of a frame (0 when the field is absent), after walking the whole
// buffer; nothing when any part of it is malformed.
std::optional<std::int32_t> template_of(std::string_view bytes);

// Skips one field's value by its wire type as template_of() does: groups to their matching
// end, nested at most 100 deep. False when it runs past `end` or a group is malformed.
bool skip_value(const std::uint8_t*& p, const std::uint8_t* end, unsigned wt, std::uint32_t field);

// True for valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), the rule the
// strict decode holds strings to.
bool valid_utf8(std::string_view s);

// The template id each message type is sent or read under (the order replies 313, 315
// and 317 are read with ResponseOcoOrder's definition under their own ids).
template <class M>
inline constexpr std::int32_t kTemplate = 0;
#define LODE_RTI_TEMPLATE(M) \
  template <>                \
  inline constexpr std::int32_t kTemplate<M> = k##M;
LODE_RTI_TEMPLATE(RequestLogin)
LODE_RTI_TEMPLATE(ResponseLogin)
LODE_RTI_TEMPLATE(RequestLogout)
LODE_RTI_TEMPLATE(RequestRithmicSystemInfo)
LODE_RTI_TEMPLATE(ResponseRithmicSystemInfo)
LODE_RTI_TEMPLATE(RequestHeartbeat)
LODE_RTI_TEMPLATE(RequestMarketDataUpdate)
LODE_RTI_TEMPLATE(RequestFrontMonthContract)
LODE_RTI_TEMPLATE(ResponseFrontMonthContract)
LODE_RTI_TEMPLATE(RequestDepthByOrderUpdates)
LODE_RTI_TEMPLATE(LastTrade)
LODE_RTI_TEMPLATE(BestBidOffer)
LODE_RTI_TEMPLATE(DepthByOrder)
LODE_RTI_TEMPLATE(RequestTimeBarReplay)
LODE_RTI_TEMPLATE(ResponseTimeBarReplay)
LODE_RTI_TEMPLATE(RequestLoginInfo)
LODE_RTI_TEMPLATE(ResponseLoginInfo)
LODE_RTI_TEMPLATE(RequestAccountList)
LODE_RTI_TEMPLATE(ResponseAccountList)
LODE_RTI_TEMPLATE(RequestSubscribeForOrderUpdates)
LODE_RTI_TEMPLATE(RequestTradeRoutes)
LODE_RTI_TEMPLATE(ResponseTradeRoutes)
LODE_RTI_TEMPLATE(RequestNewOrder)
LODE_RTI_TEMPLATE(RequestModifyOrder)
LODE_RTI_TEMPLATE(RequestCancelOrder)
LODE_RTI_TEMPLATE(RequestShowOrders)
LODE_RTI_TEMPLATE(ResponseShowOrders)
LODE_RTI_TEMPLATE(RequestOcoOrder)
LODE_RTI_TEMPLATE(ResponseOcoOrder)
LODE_RTI_TEMPLATE(RithmicOrderNotification)
LODE_RTI_TEMPLATE(ExchangeOrderNotification)
LODE_RTI_TEMPLATE(RequestPnLPositionUpdates)
LODE_RTI_TEMPLATE(RequestPnLPositionSnapshot)
LODE_RTI_TEMPLATE(ResponsePnLPositionSnapshot)
LODE_RTI_TEMPLATE(InstrumentPnLPositionUpdate)
#undef LODE_RTI_TEMPLATE

// Checks a frame against a message definition without keeping anything: sizes, keys,
// wire types of defined fields (repeated numbers packed or not), UTF-8 of strings.
// Fields the definition lacks are skipped whatever their wire type.
Status check(std::string_view bytes, const google::protobuf::Descriptor& d);

// Strict decode into `out` (cleared first; reusing one message saves allocations).
Status decode_into(std::string_view bytes, google::protobuf::Message& out);

// Strict decode of a frame that must carry `want` as its template id (a frame of
// another template is an error naming both).
template <class M>
Result<M> decode(std::string_view bytes, std::int32_t want = kTemplate<M>) {
  M m;
  if (Status s = decode_into(bytes, m); !s) return s.error();
  if (m.template_id() != want)
    return err(M::descriptor()->name() + ": expected template " + std::to_string(want) + ", got " +
               std::to_string(m.template_id()));
  return m;
}

// Encodes a request: template_id always written, then every set field in field order
// (a present empty text and a false flag included). Cannot fail.
template <class M>
std::string encode(M m, std::int32_t id = kTemplate<M>) {
  m.set_template_id(id);
  return m.SerializeAsString();
}

// The messages of the session layer, as every plant's login sends them.
struct LoginFields {
  std::string user;
  std::string password;
  std::string system;
  Plant plant = Plant::Ticker;
};
inline constexpr const char* kTemplateVersion = "3.9";
inline constexpr const char* kAppName = "lodestone";
inline constexpr const char* kAppVersion = "0.2.5";
std::string login_request(const LoginFields& f);
std::string logout_request();
std::string system_info_request();
std::string heartbeat_request();
std::string login_info_request();
// Requests whose false need_updates flag is always written.
std::string trade_routes_request();
std::string front_month_request(const std::string& root, const std::string& exchange);

// A text list as error texts quote it: ["0", "ok"], [] when empty; quotes, backslashes
// and control characters escaped.
std::string quote_list(const google::protobuf::RepeatedPtrField<std::string>& list);

// True when a reply's code list accepts: not empty and its first element exactly "0".
bool accepted(const google::protobuf::RepeatedPtrField<std::string>& rp_code);

}  // namespace lode::rithmic::rti
