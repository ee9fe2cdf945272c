/*
 * Plays the server side of a sign-in with a code challenge and rotating refresh tokens. Requests
 * reach answer(), which splits the path into provider and action: authorize stores a code with its
 * challenge, exchange trades that code for tokens, and refresh swaps a live refresh token for new
 * ones. Scripted settings, counters and issued values share mu_, so a test can change or read them
 * while requests arrive. Holding refreshes uses a lock of its own.
 */
#include "fakes/signin_fake.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/format.h>

namespace fakes {

namespace {

std::string b64url(const unsigned char* d, std::size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Old bits may fall off the top of acc: at most 4 are left over from earlier bytes, so 12 are
    // ever needed.
    acc = (acc << 8) | d[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += a[(acc >> bits) & 63];
    }
  }
  // Leftover bits are padded with zeros on the right and no "=" is added: the single byte 0xFF
  // gives "_w".
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

std::string s256(const std::string& verifier) {
  unsigned char dg[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), dg);
  return b64url(dg, sizeof dg);
}

std::string random_text(const char* prefix) {
  // 18 bytes make exactly 24 characters, all of which can stand in a URL unescaped.
  unsigned char b[18];
  RAND_bytes(b, sizeof b);
  return prefix + b64url(b, sizeof b);
}

Resp invalid_grant() { return Resp::json({{"error", "invalid_grant"}}, 400); }

}  // namespace

SigninFake::SigninFake() {
  http_.fallback([this](const Req& r) { return answer(r); });
}

SigninFake::~SigninFake() { hold_refresh(false); }

std::uint16_t SigninFake::port_for(const std::string& provider) {
  if (provider == "coinbase") return 8452;
  if (provider == "alpaca") return 8453;
  return 8451;
}

void SigninFake::expires_in(std::optional<std::int64_t> s) {
  std::lock_guard lk(mu_);
  expires_in_ = s;
}
void SigninFake::authorize_status(int status) {
  std::lock_guard lk(mu_);
  authorize_status_ = status;
}
void SigninFake::accept_grant(const std::string& refresh_token) {
  std::lock_guard lk(mu_);
  // Not added to secrets_, which lists only values made here.
  live_refresh_.insert(refresh_token);
}

void SigninFake::send_refresh_token(bool on) {
  std::lock_guard lk(mu_);
  send_refresh_ = on;
}

void SigninFake::token_delay(Millis d) {
  std::lock_guard lk(mu_);
  token_delay_ = d;
}

void SigninFake::refreshed_expires_in(std::int64_t s) {
  std::lock_guard lk(mu_);
  refreshed_expires_in_ = s;
}

void SigninFake::hold_refresh(bool on) {
  {
    std::lock_guard lk(hold_mu_);
    held_ = on;
  }
  hold_cv_.notify_all();
}

std::size_t SigninFake::count(const std::string& kind) const {
  std::lock_guard lk(mu_);
  return kind == "authorize" ? authorize_ : kind == "exchange" ? exchange_ : kind == "refresh" ? refresh_ : 0;
}

std::vector<std::string> SigninFake::secrets() const {
  std::lock_guard lk(mu_);
  return secrets_;
}

std::string SigninFake::last_refresh_token() const {
  std::lock_guard lk(mu_);
  return last_refresh_;
}

// Called with mu_ held.
Json SigninFake::issue(std::optional<std::int64_t> lifetime) {
  std::string access = random_text("at-");
  Json j;
  j["access_token"] = access;
  secrets_.push_back(access);
  if (send_refresh_) {
    std::string refresh = random_text("rt-");
    live_refresh_.insert(refresh);
    secrets_.push_back(refresh);
    last_refresh_ = refresh;
    j["refresh_token"] = refresh;
  }
  // Without a lifetime the field is left out of the reply, not sent as null.
  if (lifetime) j["expires_in"] = *lifetime;
  j["token_type"] = "Bearer";
  return j;
}

Resp SigninFake::answer(const Req& r) {
  // /{provider}/{action}
  auto slash = r.path.find('/', 1);
  // For "/coinbase/refresh" the slash is at 9, giving provider "coinbase" and action "refresh".
  if (r.path.empty() || slash == std::string::npos) return Resp::text("", 404);
  std::string provider = r.path.substr(1, slash - 1);
  std::string action = r.path.substr(slash + 1);
  if (action == "refresh") {
    // The wait comes before mu_ is taken, so setters and getters still work during a hold. A held
    // request is therefore not in count("refresh") until it is let go.
    std::unique_lock hold(hold_mu_);
    hold_cv_.wait(hold, [this] { return !held_; });
  }
  std::lock_guard lk(mu_);
  if (action == "authorize" && r.method == "GET") {
    // Counted before any check, so refused requests count too; the same holds for exchange and
    // refresh.
    ++authorize_;
    if (authorize_status_ != 302) {
      if (authorize_status_ == 400) return Resp::json({{"error", "unknown provider"}}, 400);
      return Resp::text("not now", authorize_status_);
    }
    auto state = r.param("state");
    auto challenge = r.param("code_challenge");
    if (!state || !challenge) return Resp::json({{"error", "state and code_challenge are required"}}, 400);
    std::string code = random_text("code-");
    // Only the challenge is kept for the exchange; state is just echoed in the redirect.
    codes_.push_back({code, Code{*challenge, false}});
    secrets_.push_back(code);
    return Resp::redirect(fmt::format("http://127.0.0.1:{}/cb?code={}&state={}", port_for(provider), code, *state));
  }
  if (action == "exchange" && r.method == "POST") {
    ++exchange_;
    // With exceptions off, malformed JSON gives a discarded value, which is_object() turns down
    // like any other wrong body.
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body.contains("code_verifier") || !body["code"].is_string() ||
        !body["code_verifier"].is_string())
      return invalid_grant();
    std::string code = body["code"], verifier = body["code_verifier"];
    for (auto& [c, info] : codes_)
      if (c == code) {
        // A wrong verifier does not use up the code: the right one still works afterwards.
        if (info.used || s256(verifier) != info.challenge) return invalid_grant();
        info.used = true;
        // The code is spent and the tokens are recorded before the delayed reply goes out, so a
        // client that gives up waiting cannot repeat the exchange.
        return Resp::json(issue(expires_in_)).after(token_delay_);
      }
    return invalid_grant();
  }
  if (action == "refresh" && r.method == "POST") {
    ++refresh_;
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
      return invalid_grant();
    std::string token = body["refresh_token"];
    // Erasing is both the check and the spending: of two requests with the same token, the second
    // erases nothing and is refused. With send_refresh_ off, the client gets no replacement.
    if (live_refresh_.erase(token) == 0) return invalid_grant();
    return Resp::json(issue(refreshed_expires_in_ ? refreshed_expires_in_ : expires_in_)).after(token_delay_);
  }
  return Resp::text("", 404);
}

}  // namespace fakes
