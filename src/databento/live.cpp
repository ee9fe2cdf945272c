/*
 * Keeps a live trade stream open and turns its records into throttled ticks for the interface.
 * start_live_stream spawns supervise, which calls run_live over and over with a back-off between
 * sessions; each session goes through connect, subscribe and start in that order, then loops on
 * read. Records pass from the decoder to a TradeRouter, which learns from mapping records which
 * requested symbols an instrument serves and folds its trades for them. One process-wide slot
 * holds the running task, and aborting that task ends the stream.
 */
#include "databento/live.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/secrets.hpp"
#include "net/backoff.hpp"
#include "net/endpoints.hpp"
#include "net/websocket.hpp"

namespace lode::databento {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "databento";
constexpr std::uint16_t kGatewayPort = 13000;
const net::Endpoint kLive{kLiveEndpoint, "glbx-mdp3.lsg.databento.com:13000"};
constexpr Millis kHandshakeTimeout{10000};
// Bounds what a gateway can make read_line hold while no line end has come.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kSymbolsPerLine = 500;
// Makes a wait return its error code as a value beside the result, so that timeouts and closed
// connections can be told apart without exceptions.
constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);

// ---- process-wide settings and test hooks --------------------------------------------

struct Hooks {
  std::mutex mu;
  std::optional<Millis> silence;
};
Hooks& HOOKS() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& h = *new Hooks();
  return h;
}
// Divides the supervisor's waits so tests run faster; 1 is real time.
std::atomic<unsigned> g_scale{1};

std::int64_t wall_now_ns() { return clock::unix_nanos(); }

SteadyClock::time_point mono_now() { return clock::mono(); }

// An aborted task ends at its next wait, as any cancelled asio wait does, rather than
// running on with an error value that would be reported as a dropped session.
rt::awaitable<void> throw_if_aborted() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// ---- line protocol ---------------------------------------------------------------------

// The value of `key` in a "k=v|k=v" line.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  while (!line.empty()) {
    const auto bar = line.find('|');
    std::string_view part = line.substr(0, bar);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) return part.substr(eq + 1);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return std::nullopt;
}

// Text the line protocol carries as a value: no separators, blanks or control bytes.
bool plain_value(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '|' && c != ',' && c != '=';
  });
}

// Gateway texts are outside input: never let one carry the key into a log or an error.
std::string scrub(std::string text, std::string_view key) {
  if (!key.empty())
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
      text.replace(at, key.size(), "***");
  return secrets::mask(text);
}

// Two lower-case digits per byte, high half first: the byte 0x3f becomes "3f".
std::string hex_sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

// Dots become dashes and letters lower case: GLBX.MDP3 gives glbx-mdp3.lsg.databento.com.
std::string gateway_host(std::string_view dataset) {
  std::string h;
  for (char c : dataset) h.push_back(c == '.' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return h + ".lsg.databento.com";
}

}  // namespace

// ---- gateway address -------------------------------------------------------------------

LiveEndpoint live_endpoint(std::string_view dataset) {
  // A test's gateway serves every dataset; otherwise each dataset has its own host.
  if (net::endpoints().overridden(kLiveEndpoint)) {
    const std::string hp = kLive.url();
    const auto colon = hp.rfind(':');
    if (colon != std::string::npos) {
      unsigned port = 0;
      // The port must be digits up to the end of the text and fit in 16 bits. Otherwise the
      // dataset's own host and the standard port are used.
      auto [p, ec] = std::from_chars(hp.data() + colon + 1, hp.data() + hp.size(), port);
      if (ec == std::errc() && p == hp.data() + hp.size() && port <= 65535)
        return {hp.substr(0, colon), static_cast<std::uint16_t>(port)};
    }
  }
  return {gateway_host(dataset), kGatewayPort};
}

// The answer to the gateway's challenge: the SHA-256 of "challenge|key" in hex, a dash, then the
// last five characters of the key in clear. The key itself is hashed whole, so it must be the
// exact text the service knows.
std::string cram_reply(std::string_view challenge, std::string_view key) {
  std::string text;
  text.reserve(challenge.size() + 1 + key.size());
  text.append(challenge).append("|").append(key);
  std::string out = hex_sha256(text);
  out.push_back('-');
  out.append(key.substr(key.size() >= 5 ? key.size() - 5 : 0));
  return out;
}

Millis silence_timeout() {
  {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    if (h.silence) return *h.silence;
  }
  // Two heartbeat intervals and ten seconds more, so one late or lost heartbeat does not end a
  // quiet session.
  return std::chrono::duration_cast<Millis>(2 * kHeartbeat + std::chrono::seconds(10));
}

// ---- gateway client ----------------------------------------------------------------------

struct LiveClient::Conn {
  explicit Conn(asio::ip::tcp::socket s) : stream(std::move(s)), buf(kLiveReadBuffer) {}
  beast::tcp_stream stream;
  std::string pending;            // read past the last handshake line
  std::vector<std::uint8_t> buf;  // the one read buffer of the record stream

  // Returns one line without its line end, reading more as needed. A read may bring several lines
  // or the start of the record stream; whatever follows the newline stays in `pending` for the
  // next call.
  rt::awaitable<Result<std::string>> read_line(std::string_view during) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
      }
      // Reached when no newline is held, so it limits an unfinished line and not the total of
      // several complete ones.
      if (pending.size() > kMaxLine)
        co_return err(fmt::format("live gateway sent an over-long line during {}", during));
      char tmp[1024];
      // Set anew for each read: the limit is on silence, not on the whole line.
      stream.expires_after(kHandshakeTimeout);
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(tmp), tuple_await);
      // Comes before the error tests, so an aborted task unwinds here instead of reporting a read
      // failure. The write and the record read keep the same order.
      co_await throw_if_aborted();
      if (ec == beast::error::timeout)
        co_return err(
            fmt::format("live gateway did not answer within {} s during {}", kHandshakeTimeout.count() / 1000, during));
      if (ec == asio::error::eof) co_return err(fmt::format("live gateway closed the connection during {}", during));
      if (ec) co_return err(fmt::format("live gateway read failed during {}: {}", during, ec.message()));
      pending.append(tmp, n);
    }
  }

  rt::awaitable<Status> write_line(std::string line, std::string_view during) {
    // Covers the whole write, since async_write loops until the full line is sent. `line` is a
    // by-value parameter, so its bytes live in the coroutine frame for that time.
    stream.expires_after(kHandshakeTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(line), tuple_await);
    co_await throw_if_aborted();
    if (ec == beast::error::timeout) co_return err(fmt::format("live gateway write timed out during {}", during));
    if (ec) co_return err(fmt::format("live gateway write failed during {}: {}", during, ec.message()));
    co_return Status{};
  }
};

LiveClient::LiveClient(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
LiveClient::~LiveClient() = default;

// Opens the connection and completes the authentication; the client it returns has not subscribed
// yet. The key and dataset are checked before any network use because both end up in protocol
// text.
rt::awaitable<Result<std::unique_ptr<LiveClient>>> LiveClient::connect(std::string key, std::string dataset) {
  // Counted, never shown: the key must not reach an error text.
  if (key.size() != 32) co_return err(fmt::format("invalid Databento key: expected 32 characters, got {}", key.size()));
  if (!plain_value(key)) co_return err("invalid Databento key: unexpected characters");
  if (!plain_value(dataset)) co_return err("invalid dataset name");
  const LiveEndpoint ep = live_endpoint(dataset);
  auto sock = co_await net::tcp_connect(ep.host, ep.port, kHandshakeTimeout);
  if (!sock) co_return sock.error();
  auto conn = std::make_unique<Conn>(std::move(*sock));

  // Greeting ("lsg_version=..."), then the challenge ("cram=...").
  std::string challenge;
  // Stops at the first line with a non-empty cram field and gives up after four lines, so a
  // gateway that keeps talking cannot hold the handshake open.
  for (int i = 0; i < 4 && challenge.empty(); ++i) {
    auto line = co_await conn->read_line("authentication");
    if (!line) co_return line.error();
    if (auto c = field(*line, "cram")) challenge = std::string(*c);
  }
  if (challenge.empty()) co_return err("live gateway sent no authentication challenge");

  std::string auth =
      fmt::format("auth={}|dataset={}|encoding=dbn|ts_out=0|heartbeat_interval_s={}|client=lodestone/{}\n",
                  cram_reply(challenge, key), dataset, kHeartbeat.count(), LODESTONE_VERSION);
  Status w = co_await conn->write_line(std::move(auth), "authentication");
  if (!w) co_return w.error();
  auto reply = co_await conn->read_line("authentication");
  if (!reply) co_return reply.error();
  const auto success = field(*reply, "success");
  if (!success) co_return err("live gateway sent an unexpected answer to authentication");
  if (*success != "1") {
    const auto why = field(*reply, "error");
    // The refusal is outside text and may repeat the key, so it is scrubbed before it becomes an
    // error.
    co_return err(scrub(fmt::format("live gateway refused authentication: {}",
                                    why && !why->empty() ? std::string(*why) : std::string("no reason given")),
                        key));
  }
  // Made with new because the constructor is not open to make_unique. Bytes already read past the
  // reply travel along inside conn.
  std::unique_ptr<LiveClient> client(new LiveClient(std::move(conn)));
  if (auto id = field(*reply, "session_id")) client->session_id_ = std::string(*id);
  co_return client;
}

// Sends the symbol list in as many lines as it needs. The checks run over the full list before the
// first write, so a bad symbol fails without leaving a partial subscription at the gateway.
rt::awaitable<Status> LiveClient::subscribe(const LiveSubscription& sub) {
  if (sub.symbols.empty()) co_return err("live subscription without symbols");
  if (!plain_value(sub.schema) || !plain_value(sub.stype_in)) co_return err("invalid live subscription");
  for (const auto& s : sub.symbols)
    if (!plain_value(s)) co_return err("invalid symbol for the live gateway");
  // With 1'200 symbols this writes lines of 500, 500 and 200.
  for (std::size_t at = 0; at < sub.symbols.size(); at += kSymbolsPerLine) {
    const std::size_t end = std::min(sub.symbols.size(), at + kSymbolsPerLine);
    std::string line = fmt::format("schema={}|stype_in={}|symbols=", sub.schema, sub.stype_in);
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) line.push_back(',');
      line += sub.symbols[i];
    }
    // Zero means no replay: the field is then left out.
    if (sub.start_ns > 0) line += fmt::format("|start={}", sub.start_ns);
    // Just the line that reaches the end of the list carries is_last=1, which tells the gateway
    // that the subscription is complete.
    line += fmt::format("|snapshot=0|is_last={}\n", end == sub.symbols.size() ? 1 : 0);
    Status s = co_await conn_->write_line(std::move(line), "subscription");
    if (!s) co_return s;
  }
  co_return Status{};
}

rt::awaitable<Status> LiveClient::start() { co_return co_await conn_->write_line("start_session\n", "session start"); }

// Takes one portion of the stream and calls on_record for what it completes. True means call
// again, false means the gateway closed and the decoder accepted the end; an error ends the
// session.
rt::awaitable<Result<bool>> LiveClient::read(const std::function<void(const dbn::RecordRef&)>& on_record) {
  auto sink = [&](const dbn::RecordRef& r) {
    on_record(r);
    return Status{};
  };
  // Bytes that came in with the last handshake line are the start of the record stream. They must
  // reach the decoder before anything newly read, or it would start in the middle.
  if (!conn_->pending.empty()) {
    std::string early = std::move(conn_->pending);
    conn_->pending.clear();
    Status s = decoder_.feed({reinterpret_cast<const std::uint8_t*>(early.data()), early.size()}, sink);
    if (!s) co_return s.error();
    co_return true;
  }
  const Millis silence = silence_timeout();
  // Renewed for each read, so the session fails after one silent span and not after a total time.
  conn_->stream.expires_after(silence);
  auto [ec, n] = co_await conn_->stream.async_read_some(asio::buffer(conn_->buf), tuple_await);
  co_await throw_if_aborted();
  if (ec == beast::error::timeout)
    co_return err(fmt::format("no data from the live gateway for {} ms", silence.count()));
  if (ec == asio::error::eof) {
    // A close in the middle of the data is reported as the decoder's error instead of a normal
    // end.
    Status s = decoder_.finish();
    if (!s) co_return s.error();
    co_return false;
  }
  if (ec) co_return err(fmt::format("live gateway read failed: {}", ec.message()));
  Status s = decoder_.feed({conn_->buf.data(), n}, sink);
  if (!s) co_return s.error();
  co_return true;
}

// ---- record handling ------------------------------------------------------------------------

TradeRouter::TradeRouter(const std::vector<std::string>& requested, std::int64_t cutoff_ns) : cutoff_ns_(cutoff_ns) {
  // A repeated symbol keeps its first place, since a second entry would fold and tick the same
  // trade twice.
  for (const auto& s : requested)
    if (std::find(symbols_.begin(), symbols_.end(), s) == symbols_.end()) symbols_.push_back(s);
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    // The root is the text before the first dot, or the whole symbol when there is none: ES.c.0
    // gives ES.
    const auto dot = symbols_[i].find('.');
    roots_.emplace_back(symbols_[i].substr(0, dot), static_cast<int>(i));
  }
  // Longer roots come first because route() takes the first prefix that fits. With roots A and AB,
  // the raw name ABH5 must meet AB before A. Equal lengths keep the requested order.
  std::stable_sort(roots_.begin(), roots_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  named_.assign(symbols_.size(), false);
  cursors_.assign(symbols_.size(), ReplayCursor{});
  last_tick_.assign(symbols_.size(), std::nullopt);
}

// Finds the requested symbol for a mapping, by its exact name first and by the root of the raw
// name second. For equal roots, such as ES.c.0 and ES.c.1, the second way gives the one requested
// first. Returns -1 when neither fits.
int TradeRouter::route(std::string_view in_symbol, std::string_view raw) const {
  for (std::size_t i = 0; i < symbols_.size(); ++i)
    if (symbols_[i] == in_symbol) return static_cast<int>(i);
  for (const auto& [root, idx] : roots_)
    if (raw.starts_with(root)) return idx;
  return -1;
}

// Trades may add to `ticks`, mappings change the routing tables, and errors and system messages
// are just logged. Other record types are ignored. The caller empties `ticks`.
void TradeRouter::on_record(const dbn::RecordRef& r, std::vector<LiveTick>& ticks) {
  switch (r.rtype()) {
    case dbn::rtype::kMbp0: on_trade(r, ticks); return;
    case dbn::rtype::kSymbolMapping: on_mapping(r); return;
    case dbn::rtype::kError: {
      auto m = dbn::to_error(r);
      if (m) log::warn(kTarget, "live gateway error: {}", secrets::mask(m->err));
      return;
    }
    case dbn::rtype::kSystem: {
      auto m = dbn::to_system(r);
      if (!m) return;
      // Heartbeats carry code 0 from version 2 on and only their text before.
      const bool heartbeat = m->code == 0 || (m->code == 0xFF && m->msg.starts_with("Heartbeat"));
      if (heartbeat)
        log::debug(kTarget, "live gateway heartbeat");
      else
        log::info(kTarget, "live gateway: {}", secrets::mask(m->msg));
      return;
    }
    default: return;
  }
}

// Ties an instrument number to the requested symbols it serves. Mappings have to arrive before the
// trades they explain, as on_trade drops a trade whose instrument is not known yet.
void TradeRouter::on_mapping(const dbn::RecordRef& r) {
  auto m = dbn::to_symbol_mapping(r);
  if (!m) {
    log::warn(kTarget, "symbol map update skipped: {}", m.message());
    return;
  }
  // A later mapping for the same number updates the entry in place and keeps its targets.
  Instrument& ins = instruments_[m->hd.instrument_id];
  ins.raw = m->stype_out_symbol;
  // A dash in the raw name marks a spread, as in ESH5-ESM5. Its price is a difference between
  // contracts, so on_trade leaves it out of the symbol's own prices.
  ins.spread = ins.raw.find('-') != std::string::npos;
  const int idx = route(m->stype_in_symbol, ins.raw);
  if (idx < 0) return;
  // Tells an exact name match from a match by root. The exact one takes precedence and, once seen,
  // shuts out later guesses by root.
  const bool named = symbols_[static_cast<std::size_t>(idx)] == m->stype_in_symbol;
  if (named) {
    // The symbol now designates this instrument alone: a roll moves it off the old one.
    for (auto& [id, other] : instruments_) std::erase(other.targets, idx);
    named_[static_cast<std::size_t>(idx)] = true;
  } else if (named_[static_cast<std::size_t>(idx)]) {
    return;  // the gateway names this symbol's instrument itself
  }
  // Repeated mappings must not add the index twice, or each trade would be handled twice for that
  // symbol.
  if (std::find(ins.targets.begin(), ins.targets.end(), idx) == ins.targets.end()) ins.targets.push_back(idx);
}

// Filters a trade, folds it for each symbol its instrument serves, and makes ticks from the recent
// ones. The order matters: folding comes before the age and rate checks, so those hold back a tick
// but do not lose the trade.
void TradeRouter::on_trade(const dbn::RecordRef& r, std::vector<LiveTick>& ticks) {
  dbn::TradeMsg m;
  if (!r.read(m)) return;
  const double price = dbn::price_to_f64(m.price);
  // Written as a negation so that a NaN price is dropped along with zero and negative ones.
  if (!(price > 0)) return;
  const std::uint64_t ts = m.hd.ts_event;
  if (ts == dbn::kUndefTimestamp) return;
  // Without a raw name an instrument cannot be told from a spread, so its trades are dropped too.
  auto it = instruments_.find(m.hd.instrument_id);
  if (it == instruments_.end() || it->second.raw.empty() || it->second.spread) return;
  const double size = static_cast<double>(m.size);
  for (int idx : it->second.targets) {
    const auto i = static_cast<std::size_t>(idx);
    // Replayed trades an earlier session folded were also ticked by it: neither again.
    if (!recent_fold_trade(symbols_[i], ts, price, size, cursors_[i])) continue;
    ++folded_;
    // Replayed trades older than the cutoff fill the fold without running through the interface as
    // if they were live.
    if (static_cast<std::int64_t>(ts) < cutoff_ns_) continue;
    const auto now = mono_now();
    // Measured on the steady clock between emitted ticks of one symbol, not on trade times. A
    // dropped tick does not renew the time, so a busy symbol still ticks at the set rate.
    if (last_tick_[i] && std::chrono::duration_cast<Millis>(now - *last_tick_[i]) < kTickEvery) continue;
    last_tick_[i] = now;
    // The time goes out in whole Unix seconds: 1'999'999'999 ns gives 1.
    ticks.push_back(LiveTick{symbols_[i], price, size, static_cast<std::int64_t>(ts / 1'000'000'000ull)});
  }
}

// ---- the session and its supervisor ------------------------------------------------------------

rt::awaitable<Status> run_live(Shell& shell, std::vector<std::string> symbols) {
  auto key = config::databento_key();
  if (!key) co_return err(kLiveNoKeyText);
  auto client = co_await LiveClient::connect(std::move(*key), kLiveDataset);
  if (!client) co_return client.error();
  LiveSubscription sub;
  for (const auto& s : symbols)
    if (std::find(sub.symbols.begin(), sub.symbols.end(), s) == sub.symbols.end()) sub.symbols.push_back(s);
  // Kept at 1 or more, because subscribe() reads 0 as no start time and would ask for no replay.
  sub.start_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(
      1, wall_now_ns() - std::chrono::duration_cast<std::chrono::nanoseconds>(kReplaySpan).count()));
  // The subscription goes out before the session start, so the first records already belong to it.
  if (Status s = co_await (*client)->subscribe(sub); !s) co_return s;
  if (Status s = co_await (*client)->start(); !s) co_return s;
  log::info(kTarget, "live stream open ({} symbols)", symbols.size());
  // Sent once the start line is written, not when the first record arrives.
  shell.emit(kStreamEvent, Json("up"));

  TradeRouter router(symbols,
                     wall_now_ns() - std::chrono::duration_cast<std::chrono::nanoseconds>(kTickCutoff).count());
  std::vector<LiveTick> ticks;
  const std::function<void(const dbn::RecordRef&)> on_record = [&](const dbn::RecordRef& r) {
    router.on_record(r, ticks);
  };
  for (;;) {
    auto more = co_await (*client)->read(on_record);
    // Runs before the result is tested, so ticks decoded ahead of a failure still reach the
    // interface.
    for (const auto& t : ticks) shell.emit(kTradeEvent, to_json(t));
    ticks.clear();
    if (!more) co_return more.error();
    if (!*more) co_return Status{};
  }
}

namespace {

// How often a stream waiting for its key looks whether one was set (a look in memory).
constexpr Millis kKeyCheck{5000};

// Loops until its task is aborted, which throws out of one of the waits. The symbols are a
// by-value parameter because the coroutine outlives its caller; the shell is a bare pointer and
// must outlive the task.
rt::awaitable<void> supervise(Shell* shell, std::vector<std::string> symbols) {
  net::Backoff backoff(net::Backoff::kDatabentoStart);
  for (;;) {
    const auto began = SteadyClock::now();
    Status s = co_await run_live(*shell, symbols);
    // Read again for each round, so a change of scale takes effect with the next wait.
    const unsigned scale = std::max(1u, g_scale.load());
    if (!s && s.message() == kLiveNoKeyText) {
      // A missing key is no fault to retry: said once, and the stream starts when one is set.
      log::info(kTarget, "live stream waits for a Databento key ({})", kLiveNoKeyText);
      shell->emit(kStreamEvent, Json("down"));
      while (!config::databento_key()) co_await rt::sleep(kKeyCheck / scale);
      log::info(kTarget, "Databento key set: starting the live stream");
      // The wait for a key says nothing about the connection, so the next session starts at once
      // and with a fresh back-off.
      backoff.reset();
      continue;
    }
    if (!s) log::warn(kTarget, "live stream down: {}", s.message());
    shell->emit(kStreamEvent, Json("down"));
    // Scaled up so the back-off judges the session as if in real time, while the sleep below is
    // scaled down. At a factor of 100, a session of 50 ms counts as 5 s and a wait of 1'000 ms
    // takes 10 ms.
    const auto lasted = std::chrono::duration_cast<Millis>(SteadyClock::now() - began) * scale;
    const Millis wait = backoff.next(lasted);
    log::warn(kTarget, "reconnecting in {}ms", wait.count());
    co_await rt::sleep(wait / scale);
  }
}

// The one live stream of the process. The mutex guards the handle and the symbol list together, so
// they change as a pair.
struct LiveSlot {
  std::mutex mu;
  rt::TaskHandle handle;
  std::vector<std::string> symbols;
};
LiveSlot& LIVE() {
  static auto& s = *new LiveSlot();
  return s;
}

}  // namespace

// The handle is swapped out under the lock and aborted after it is released, so the abort does not
// run while the slot is held. A second call finds an empty handle.
void stop_live_stream() {
  rt::TaskHandle h;
  {
    auto& slot = LIVE();
    std::lock_guard lk(slot.mu);
    h = std::exchange(slot.handle, rt::TaskHandle{});
    slot.symbols.clear();
  }
  h.abort();
}

bool live_stream_running() {
  auto& slot = LIVE();
  std::lock_guard lk(slot.mu);
  // A task that has ended leaves its handle in the slot, so both tests are needed.
  return slot.handle && !slot.handle.finished();
}

void start_live_stream(Shell& shell, std::vector<std::string> symbols) {
  // An unchanged list restarts too: it is the interface's one way to force a fresh
  // connection while a session hangs or waits out its back-off, and the replay's
  // high-water mark keeps the new session from ticking trades twice.
  stop_live_stream();
  // An empty list therefore means stop: the old stream is already down at this point.
  if (symbols.empty()) return;
  rt::TaskHandle h = rt::spawn(supervise(&shell, symbols));
  auto& slot = LIVE();
  std::lock_guard lk(slot.mu);
  // The lock was free since the stop above, so another start may have filled the slot meanwhile.
  // The later one wins and aborts the earlier, which leaves one stream.
  if (slot.handle) slot.handle.abort();
  slot.handle = h;
  slot.symbols = std::move(symbols);
}

// Keeps the symbols the gateway can take and restarts the stream with them. Unfit ones are skipped
// without an error, and if none remain the running stream just stops.
Result<Json> cmd_databento_stream_start(cmd::Ctx& ctx, StreamStart& args) {
  std::vector<std::string> kept;
  for (auto& s : args.symbols) {
    // Venue-prefixed symbols belong to other sources; text that is not a plain symbol
    // would break the gateway's line protocol.
    if (s.find(':') != std::string::npos || !plain_value(s)) continue;
    kept.push_back(std::move(s));
  }
  // The shell of the command's context is preferred; the process-wide one serves when there is
  // none.
  start_live_stream(ctx.shell ? *ctx.shell : lode::shell(), std::move(kept));
  return Json(nullptr);
}

namespace live_testing {
// Kept at 1 or more because the supervisor divides by it.
void set_time_scale(unsigned factor) { g_scale = std::max(1u, factor); }
void set_silence_timeout(std::optional<Millis> d) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.silence = d;
}
void reset() {
  // The stream is stopped first, so its task is told to end before the settings it runs on change.
  stop_live_stream();
  g_scale = 1;
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.silence.reset();
  net::endpoints().set(kLiveEndpoint, "");
}
}  // namespace live_testing

}  // namespace lode::databento
