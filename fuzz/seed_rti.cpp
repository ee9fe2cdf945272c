// Writes the golden R|Protocol frames as seeds for the frame-reader fuzz target.
//   seed_rti DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;

int main(int argc, char** argv) {
  // Anything but exactly one argument, the target directory, ends with status 2 before a file is
  // written.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  // Binary mode keeps the bytes exact, since a text-mode stream may rewrite newline bytes on some
  // platforms. The stream is a temporary, so each file is flushed and closed before the next frame
  // is built.
  auto put = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  put("heartbeat", rti::heartbeat_request());
  put("logout", rti::logout_request());
  put("login", rti::login_request({"demo", "pw", "Rithmic Test", rti::Plant::History}));
  rti::ResponseLogin login;
  login.add_rp_code("0");
  login.set_heartbeat_interval(60);
  put("response_login", rti::encode(login));
  rti::ResponseRithmicSystemInfo sys;
  sys.add_system_name("Rithmic Test");
  sys.add_has_aggregated_quotes(true);
  put("systems", rti::encode(sys));
  rti::DepthByOrder d;
  // Each add_ call appends to its own repeated field, so one pass must add to all of them to keep
  // entry i aligned. The six passes meet each pairing of the two transaction types (1, 2) with the
  // three update types (1, 2, 3) once: i = 0 gives 1/1, i = 3 gives 2/1, i = 5 gives 2/3.
  for (int i = 0; i < 6; ++i) {
    d.add_exchange_order_id("o" + std::to_string(i));
    d.add_transaction_type(1 + i % 2);
    d.add_update_type(i % 3 + 1);
    d.add_depth_price(5000 + i * 0.25);
    d.add_depth_size(i + 1);
    d.add_prev_depth_price(4999.75);
    d.add_prev_depth_price_flag(i % 2 == 0);
  }
  put("depth", rti::encode(d));
  rti::LastTrade t;
  t.set_trade_price(5000.25);
  t.set_trade_size(2);
  t.set_aggressor(1);
  t.set_ssboe(1700000000);
  put("trade", rti::encode(t));
  rti::ResponseTimeBarReplay bar;
  bar.set_marker(1700000000);
  bar.set_open_price(1);
  bar.set_high_price(2);
  bar.set_low_price(0.5);
  bar.set_close_price(1.5);
  bar.set_volume(10);
  bar.set_period("1");
  put("bar", rti::encode(bar));
  rti::ResponseOcoOrder reply;
  reply.add_basket_id("b1");
  reply.add_rp_code("0");
  reply.add_ssboe(1);
  // The reply id is passed explicitly because this message type is read under several template
  // ids, as the fuzz target does.
  put("order_reply", rti::encode(reply, rti::kResponseNewOrder));
  rti::ExchangeOrderNotification n;
  n.set_basket_id("b1");
  n.set_fill_price(5001.25);
  n.set_status("complete");
  put("exchange_notification", rti::encode(n));
  rti::InstrumentPnLPositionUpdate p;
  p.set_symbol("ESZ5");
  p.set_open_position_pnl("-12.5");
  p.set_net_quantity(1);
  put("position", rti::encode(p));
  return 0;
}
