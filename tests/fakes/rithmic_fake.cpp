#include "fakes/rithmic_fake.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include <google/protobuf/util/json_util.h>

#include "rithmic/rti.hpp"

namespace fakes {

namespace rti = lode::rithmic::rti;
namespace gp = google::protobuf;

struct RithmicFake::State {
  std::string user, password;
  std::vector<std::string> systems;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  RithmicLoginScript login;
  RithmicSystemsScript sys;
  bool throttled = false;
  std::map<int, std::string> plants;
  std::vector<RithmicMessage> msgs;
  std::function<void(const RithmicMessage&)> hook;
  WsServer ws;
};

namespace {

const char* plant_name(std::int32_t infra) {
  switch (infra) {
    case 1: return "ticker";
    case 2: return "order";
    case 3: return "history";
    case 4: return "pnl";
    default: return "gateway";
  }
}

// A decoder per template the system sends.
std::unique_ptr<gp::Message> blank_for(std::int32_t id) {
  switch (id) {
    case rti::kRequestLogin: return std::make_unique<rti::RequestLogin>();
    case rti::kRequestLogout: return std::make_unique<rti::RequestLogout>();
    case rti::kRequestRithmicSystemInfo: return std::make_unique<rti::RequestRithmicSystemInfo>();
    case rti::kRequestHeartbeat: return std::make_unique<rti::RequestHeartbeat>();
    case rti::kRequestLoginInfo: return std::make_unique<rti::RequestLoginInfo>();
    case rti::kRequestMarketDataUpdate: return std::make_unique<rti::RequestMarketDataUpdate>();
    case rti::kRequestFrontMonthContract: return std::make_unique<rti::RequestFrontMonthContract>();
    case rti::kRequestDepthByOrderUpdates: return std::make_unique<rti::RequestDepthByOrderUpdates>();
    case rti::kRequestTimeBarReplay: return std::make_unique<rti::RequestTimeBarReplay>();
    case rti::kRequestAccountList: return std::make_unique<rti::RequestAccountList>();
    case rti::kRequestSubscribeForOrderUpdates: return std::make_unique<rti::RequestSubscribeForOrderUpdates>();
    case rti::kRequestTradeRoutes: return std::make_unique<rti::RequestTradeRoutes>();
    case rti::kRequestNewOrder: return std::make_unique<rti::RequestNewOrder>();
    case rti::kRequestModifyOrder: return std::make_unique<rti::RequestModifyOrder>();
    case rti::kRequestCancelOrder: return std::make_unique<rti::RequestCancelOrder>();
    case rti::kRequestOcoOrder: return std::make_unique<rti::RequestOcoOrder>();
    case rti::kRequestPnLPositionUpdates: return std::make_unique<rti::RequestPnLPositionUpdates>();
    default: return nullptr;
  }
}

std::string to_json(const gp::Message& m) {
  gp::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string out;
  if (!gp::util::MessageToJsonString(m, &out, o).ok()) return "{}";
  return out;
}

std::vector<WsFrame> answer_login(RithmicFake::State& st, const rti::RequestLogin& req) {
  RithmicLoginScript sc;
  bool throttled;
  {
    std::lock_guard lk(st.mu);
    sc = st.login;
    throttled = st.throttled;
  }
  std::vector<WsFrame> out;
  for (int i = 0; i < sc.flood; ++i) {
    WsFrame f = (i % 5 == 4) ? WsFrame::text("{\"noise\":1}") : WsFrame::binary(rti_stub(19));
    out.push_back(std::move(f).after(sc.flood_gap));
  }
  if (sc.ping_first) out.push_back(WsFrame::ping(*sc.ping_first));
  if (sc.mode == RithmicLoginScript::Mode::Silence) return out;
  if (sc.mode == RithmicLoginScript::Mode::Close) {
    out.push_back(WsFrame::close(0).after(sc.delay));
    return out;
  }
  std::string bytes;
  if (!sc.raw_reply.empty()) {
    bytes = sc.raw_reply;
  } else {
    rti::ResponseLogin r;
    if (throttled) {
      r.add_rp_code("13");
      r.add_rp_code("permission denied");
    } else if (req.user() != st.user || req.password() != st.password) {
      r.add_rp_code("3");
      r.add_rp_code("login failed");
    } else {
      for (const auto& c : sc.rp_code) r.add_rp_code(c);
      for (const auto& m : sc.user_msg) r.add_user_msg(m);
      if (sc.heartbeat) r.set_heartbeat_interval(*sc.heartbeat);
    }
    bytes = rti::encode(std::move(r));
  }
  out.push_back(WsFrame::binary(std::move(bytes)).after(sc.delay));
  return out;
}

std::vector<WsFrame> answer_systems(RithmicFake::State& st) {
  RithmicSystemsScript sc;
  {
    std::lock_guard lk(st.mu);
    sc = st.sys;
  }
  std::vector<WsFrame> out;
  for (auto id : sc.preface) out.push_back(WsFrame::binary(rti_stub(id)));
  if (sc.mode == RithmicSystemsScript::Mode::Silence) return out;
  if (sc.mode == RithmicSystemsScript::Mode::Close) {
    out.push_back(WsFrame::close(0));
    return out;
  }
  rti::ResponseRithmicSystemInfo r;
  if (sc.rp_code)
    for (const auto& c : *sc.rp_code) r.add_rp_code(c);
  for (const auto& n : sc.names ? *sc.names : st.systems) r.add_system_name(n);
  out.push_back(WsFrame::binary(rti::encode(std::move(r))));
  return out;
}

}  // namespace

std::string rti_stub(std::int32_t template_id) {
  rti::TemplateStub s;
  s.set_template_id(template_id);
  return s.SerializeAsString();
}

// The front-month directory: ES and NQ are known, every other root has no data.
static std::vector<WsFrame> answer_front_month(const rti::RequestFrontMonthContract& req) {
  rti::ResponseFrontMonthContract r;
  r.set_template_id(rti::kResponseFrontMonthContract);
  if (req.symbol() == "ES" || req.symbol() == "NQ") {
    r.set_trading_symbol(req.symbol() + "Z5");
    r.set_symbol(req.symbol());
    r.set_exchange("CME");
    r.add_rp_code("0");
  } else {
    r.add_rp_code("7");
    r.add_rp_code("no data");
  }
  return {WsFrame::binary(r.SerializeAsString())};
}

RithmicFake::RithmicFake(std::string user, std::string password, std::vector<std::string> systems)
    : st_(std::make_shared<State>()) {
  st_->user = std::move(user);
  st_->password = std::move(password);
  st_->systems = std::move(systems);
  State* st = st_.get();
  st_->ws.on_conn_message([st](int conn, const WsFrame& f) -> std::vector<WsFrame> {
    if (!f.is_binary()) return {};
    RithmicMessage m;
    m.conn = conn;
    m.at = std::chrono::steady_clock::now();
    auto id = rti::template_of(f.data);
    m.template_id = id.value_or(-1);
    std::unique_ptr<gp::Message> msg = id ? blank_for(*id) : nullptr;
    bool decoded = false;
    if (msg) decoded = rti::decode_into(f.data, *msg).ok();
    m.name = msg ? msg->GetDescriptor()->name() : "?";
    std::vector<WsFrame> reply;
    if (decoded && *id == rti::kRequestLogin) {
      auto& req = static_cast<rti::RequestLogin&>(*msg);
      {
        std::lock_guard lk(st->mu);
        st->plants[conn] = plant_name(req.infra_type());
      }
      reply = answer_login(*st, req);
      if (req.has_password()) req.set_password("********");
    } else if (decoded && *id == rti::kRequestRithmicSystemInfo) {
      reply = answer_systems(*st);
    } else if (decoded && *id == rti::kRequestFrontMonthContract) {
      reply = answer_front_month(static_cast<const rti::RequestFrontMonthContract&>(*msg));
    }
    m.json = decoded ? to_json(*msg) : "null";
    std::function<void(const RithmicMessage&)> hook;
    {
      std::lock_guard lk(st->mu);
      auto it = st->plants.find(conn);
      m.plant = it == st->plants.end() ? "gateway" : it->second;
      st->msgs.push_back(m);
      hook = st->hook;
    }
    st->cv.notify_all();
    if (hook) hook(m);
    return reply;
  });
}

RithmicFake::~RithmicFake() = default;

std::string RithmicFake::url() const { return st_->ws.url("/"); }
void RithmicFake::login_script(RithmicLoginScript s) {
  std::lock_guard lk(st_->mu);
  st_->login = std::move(s);
}
void RithmicFake::systems_script(RithmicSystemsScript s) {
  std::lock_guard lk(st_->mu);
  st_->sys = std::move(s);
}
void RithmicFake::throttle(bool on) {
  std::lock_guard lk(st_->mu);
  st_->throttled = on;
}
void RithmicFake::kill() { st_->ws.drop_all(); }
void RithmicFake::on_message(std::function<void(const RithmicMessage&)> fn) {
  std::lock_guard lk(st_->mu);
  st_->hook = std::move(fn);
}
std::vector<RithmicMessage> RithmicFake::messages() const {
  std::lock_guard lk(st_->mu);
  return st_->msgs;
}
std::vector<RithmicMessage> RithmicFake::messages_of(int conn) const {
  std::lock_guard lk(st_->mu);
  std::vector<RithmicMessage> out;
  for (const auto& m : st_->msgs)
    if (m.conn == conn) out.push_back(m);
  return out;
}
bool RithmicFake::wait_for_messages(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->msgs.size() >= n; });
}
std::vector<std::chrono::milliseconds> RithmicFake::heartbeat_gaps(int conn) const {
  std::vector<std::chrono::milliseconds> out;
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const auto& m : messages_of(conn)) {
    if (m.template_id != rti::kRequestHeartbeat) continue;
    if (last) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(m.at - *last));
    last = m.at;
  }
  return out;
}
WsServer& RithmicFake::server() { return st_->ws; }

}  // namespace fakes
