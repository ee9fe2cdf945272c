// libFuzzer target: any bytes through the R|Protocol frame reader. template_of and every
// reader's strict decode must give a result or an error, never a crash, leak or hang; a
// DepthByOrder that decodes is applied to a book, which is then cut to a snapshot. The
// ticker's one walk over a frame must agree with template_of and the strict decode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mbo/book.hpp"
#include "rithmic/depth.hpp"
#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;

namespace {

template <class M>
void read_as(std::string_view b, std::int32_t id = rti::kTemplate<M>) {
  auto r = rti::decode<M>(b, id);
  if (r.ok())
    (void)r->ByteSizeLong();
  else
    (void)r.message().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  auto id = rti::template_of(b);
  // The ticker's one walk must find the same kind, and for a depth frame the same verdict
  // and error text as the strict decode.
  lode::rithmic::DepthFrame flat;
  const auto read = lode::rithmic::read_frame(b, flat);
  if (read.template_id != id) __builtin_trap();
  if (id == rti::kDepthByOrder) {
    rti::DepthByOrder m;
    auto strict = rti::decode_into(b, m);
    if (read.depth.ok() != strict.ok()) __builtin_trap();
    if (!strict.ok() && read.depth.error().message != strict.error().message) __builtin_trap();
  }
  read_as<rti::ResponseLogin>(b);
  read_as<rti::ResponseRithmicSystemInfo>(b);
  read_as<rti::ResponseFrontMonthContract>(b);
  read_as<rti::LastTrade>(b);
  read_as<rti::BestBidOffer>(b);
  read_as<rti::DepthByOrder>(b);
  if (auto d = rti::decode<rti::DepthByOrder>(b); d.ok()) {
    lode::mbo::MboBook book;
    lode::rithmic::apply_depth_events(book, *d);
    lode::rithmic::apply_depth_events(book, *d);  // the same again: every add is now a change
    if (auto s = lode::mbo::levels_snapshot(book, 200)) (void)s->mid;
  }
  read_as<rti::ResponseTimeBarReplay>(b);
  read_as<rti::ResponseLoginInfo>(b);
  read_as<rti::ResponseAccountList>(b);
  read_as<rti::ResponseTradeRoutes>(b);
  for (std::int32_t reply : {313, 315, 317, 329}) read_as<rti::ResponseOcoOrder>(b, reply);
  read_as<rti::RithmicOrderNotification>(b);
  read_as<rti::ExchangeOrderNotification>(b);
  read_as<rti::InstrumentPnLPositionUpdate>(b);
  return 0;
}
