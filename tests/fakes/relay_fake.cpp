/*
 * Plays two relay servers that share one set of fills, one last sync body and one log, while each
 * has its own answering mode. Every request passes through answer(), which logs it, applies the
 * server's mode, checks the key and only then looks at the route. A fill added directly or by a
 * control line stays on /state until a DELETE names its id, through either server.
 */
#include "fakes/relay_fake.hpp"

#include <sstream>

namespace fakes {

RelayFake::RelayFake() {
  primary_.fallback([this](const Req& r) { return answer("primary", r); });
  fallback_.fallback([this](const Req& r) { return answer("fallback", r); });
}

bool RelayFake::mode(const std::string& server, const std::string& how) {
  // Both words are checked before anything is stored, so a refused call leaves the modes as they
  // were.
  if (how != "ok" && how != "503" && how != "404" && how != "down") return false;
  std::lock_guard lk(mu_);
  if (server == "primary")
    primary_mode_ = how;
  else if (server == "fallback")
    fallback_mode_ = how;
  else
    return false;
  return true;
}

void RelayFake::fill(Json f) {
  std::lock_guard lk(mu_);
  fills_.push_back(std::move(f));
}

void RelayFake::next_state_not_json() {
  std::lock_guard lk(mu_);
  not_json_ = true;
}

bool RelayFake::control(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "primary" || word == "fallback") {
    std::string how;
    in >> how;
    return mode(word, how);
  }
  if (word == "nonjson") {
    next_state_not_json();
    return true;
  }
  if (word == "fill") {
    std::string id, symbol, side, filled_at;
    double qty = 0, price = 0;
    // A short line or a non-numeric quantity or price fails here, before any fill is stored.
    if (!(in >> id >> symbol >> side >> qty >> price >> filled_at)) return false;
    Json f{{"id", id}, {"symbol", symbol}, {"side", side}, {"qty", qty}, {"fillPrice", price}};
    // An all-digit time becomes a JSON number and anything else stays a string: 1709733600000 is
    // sent as a number, 2024-03-06T14:00:00Z as text.
    bool digits = !filled_at.empty() && filled_at.find_first_not_of("0123456789") == std::string::npos;
    f["filledAt"] = digits ? Json(std::stoll(filled_at)) : Json(filled_at);
    fill(std::move(f));
    return true;
  }
  return false;
}

void RelayFake::on_line(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  on_line_ = std::move(fn);
}

std::vector<std::string> RelayFake::lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

Json RelayFake::last_sync() const {
  std::lock_guard lk(mu_);
  return last_sync_;
}

std::size_t RelayFake::count(const std::string& server) const {
  // Any name other than "primary" reads the fallback's count.
  return server == "primary" ? primary_.request_count() : fallback_.request_count();
}

std::vector<Req> RelayFake::requests(const std::string& server) const {
  return server == "primary" ? primary_.requests() : fallback_.requests();
}

Resp RelayFake::answer(const std::string& server, const Req& r) {
  bool key_ok = r.header("x-zqk-key") == kKey;
  std::string line = "fake_relay: " + server + " " + r.method + " " + r.path + " key=" + (key_ok ? "ok" : "bad");
  std::function<void(const std::string&)> tell;
  std::string how;
  {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
    tell = on_line_;
    how = server == "primary" ? primary_mode_ : fallback_mode_;
  }
  if (tell) tell(line);
  // The mode comes before the key check, so a server set to 503 answers 503 even to a bad key.
  if (how == "down") return Resp::close();
  if (how == "503") return Resp::json({{"error", "unavailable"}}, 503);
  if (how == "404") return Resp::json({{"error", "not found"}}, 404);
  if (!key_ok) return Resp::json({{"error", "bad key"}}, 401);
  std::lock_guard lk(mu_);
  if (r.method == "POST" && r.path == "/sync") {
    // With exceptions turned off, a body that is not JSON is kept as a discarded value, and the
    // sync is still answered ok.
    last_sync_ = Json::parse(r.body, nullptr, false);
    return Resp::json({{"ok", true}});
  }
  if (r.method == "GET" && r.path == "/state") {
    if (not_json_) {
      // The flag is used up by one /state request that got past the mode and key checks, on
      // whichever server it arrives.
      not_json_ = false;
      return Resp::text("<html>maintenance</html>");
    }
    return Resp::json({{"fills", fills_}});
  }
  if (r.method == "DELETE" && r.path.rfind("/fills/", 0) == 0) {
    // The id as sent, still percent-encoded: compare against each fill's encoding.
    std::string sent = r.path.substr(7);
    std::erase_if(fills_, [&](const Json& f) {
      if (!f.contains("id") || !f["id"].is_string()) return false;
      std::string enc;
      for (unsigned char c : f["id"].get<std::string>()) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '~') {
          enc += static_cast<char>(c);
        } else {
          static const char* hex = "0123456789ABCDEF";
          enc += '%';
          // The high four bits come first, then the low four: '/' is 0x2F and becomes %2F, so the
          // id "a/1" matches a sent "a%2F1".
          enc += hex[c >> 4];
          enc += hex[c & 15];
        }
      }
      return enc == sent;
    });
    // An id that matches no fill is also answered ok, so a repeated acknowledgement succeeds.
    return Resp::json({{"ok", true}});
  }
  return Resp::json({{"error", "no such path"}}, 404);
}

}  // namespace fakes
