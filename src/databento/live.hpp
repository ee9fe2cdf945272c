#pragma once
// The Databento live trade stream.
//
// The gateway client is our own: plain TCP to the dataset's live gateway, its line
// protocol (greeting, CRAM challenge answered with SHA-256 of the challenge and the key,
// subscription, start_session), then the DBN record stream read chunk by chunk through a
// bounded buffer. The key itself never goes on the wire, into a log record or an error.
//
// One supervisor task, held in a process-wide slot, keeps a session open for the
// requested continuous futures symbols: it folds every trade into the recent bars,
// pushes "databento-trade" ticks (at most one per symbol every 40 ms) and the
// "databento-stream" status to every window, and reconnects after a remembered wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmd/commands.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "databento/dbn.hpp"
#include "databento/recent_bars.hpp"
#include "market/tick.hpp"
#include "platform/shell.hpp"

namespace lode::databento {

inline constexpr const char* kLiveDataset = "GLBX.MDP3";
inline constexpr const char* kLiveNoKeyText = "DATABENTO_API_KEY not set";
inline constexpr const char* kStreamEvent = "databento-stream";
inline constexpr const char* kTradeEvent = "databento-trade";
// Trades from this long before the subscription are replayed by the gateway.
inline constexpr std::chrono::seconds kReplaySpan{1200};
// Replayed trades older than this before the session opened become no ticks.
inline constexpr std::chrono::seconds kTickCutoff{90};
inline constexpr std::chrono::milliseconds kTickEvery{40};
// Heartbeat interval asked of the gateway; no bytes for twice that plus 10 s ends a session.
inline constexpr std::chrono::seconds kHeartbeat{30};
inline constexpr std::size_t kLiveReadBuffer = 64 * 1024;

// ---- gateway address -----------------------------------------------------------------

struct LiveEndpoint {
  std::string host;
  std::uint16_t port = 0;
};
// The dataset's gateway ("glbx-mdp3.lsg.databento.com", port 13000), or the one a test
// set as "databento.live" (HOST:PORT) in net/endpoints.hpp, for every dataset.
inline constexpr const char* kLiveEndpoint = "databento.live";
LiveEndpoint live_endpoint(std::string_view dataset = kLiveDataset);

// ---- gateway client --------------------------------------------------------------------

// The CRAM answer: lower-case hex SHA-256 of "{challenge}|{key}", a "-" and the key's last
// five characters (the gateway's bucket id).
std::string cram_reply(std::string_view challenge, std::string_view key);
// No bytes for this long ends a session: twice the heartbeat plus 10 s.
std::chrono::milliseconds silence_timeout();

struct LiveSubscription {
  std::vector<std::string> symbols;
  std::string schema = "trades";
  std::string stype_in = "continuous";
  std::uint64_t start_ns = 0;  // replay from here (Unix nanoseconds); 0 for none
};

class LiveClient {
 public:
  // Connects to the dataset's gateway and authenticates. Fails with a text that never
  // holds the key.
  static rt::awaitable<Result<std::unique_ptr<LiveClient>>> connect(std::string key, std::string dataset);
  rt::awaitable<Status> subscribe(const LiveSubscription& sub);
  rt::awaitable<Status> start();
  // Reads the next bytes and hands every whole record to `on_record`, in stream order.
  // Answers false when the gateway ended the stream cleanly; fails on a read error, on
  // silence past silence_timeout() and on a malformed stream.
  rt::awaitable<Result<bool>> read(const std::function<void(const dbn::RecordRef&)>& on_record);

  const std::string& session_id() const { return session_id_; }
  const dbn::Metadata* metadata() const { return decoder_.metadata(); }
  ~LiveClient();

  struct Conn;

 private:
  explicit LiveClient(std::unique_ptr<Conn> conn);
  std::unique_ptr<Conn> conn_;
  dbn::Decoder decoder_;
  std::string session_id_;
};

// ---- one session's record handling -----------------------------------------------------

// A throttled tick, with the requested symbol's text.
using LiveTick = market::TradeTick;
using market::to_json;

// The point-in-time routing of one session: instrument ids to raw symbols and to the
// requested symbols whose mapping names them, the fold into the recent bars and the tick
// throttle. A trade goes to every requested symbol whose current mapping is its
// instrument, so two continuous symbols of one root never mix contracts. A mapping whose
// input symbol is not one we asked for falls back to the longest requested root that
// prefixes the raw symbol.
class TradeRouter {
 public:
  using Clock = std::chrono::steady_clock;
  TradeRouter(const std::vector<std::string>& requested, std::int64_t cutoff_ns);

  // Handles one record; ticks to emit are appended to `ticks` (their symbol views live as
  // long as the router).
  void on_record(const dbn::RecordRef& r, std::vector<LiveTick>& ticks);

  // The requested symbol a mapping's input symbol and raw symbol route to, or -1.
  int route(std::string_view in_symbol, std::string_view raw) const;
  const std::vector<std::string>& symbols() const { return symbols_; }
  std::uint64_t folded() const { return folded_; }

 private:
  void on_trade(const dbn::RecordRef& r, std::vector<LiveTick>& ticks);
  void on_mapping(const dbn::RecordRef& r);

  struct Instrument {
    std::string raw;
    bool spread = false;       // raw symbol with a "-": never routed
    std::vector<int> targets;  // indices into symbols_
  };
  std::vector<std::string> symbols_;                // requested, duplicates removed, in order
  std::vector<std::pair<std::string, int>> roots_;  // longest root first, stable
  std::unordered_map<std::uint32_t, Instrument> instruments_;
  std::vector<bool> named_;  // the gateway has named the symbol in a mapping of its own
  std::vector<ReplayCursor> cursors_;
  std::vector<std::optional<Clock::time_point>> last_tick_;
  std::int64_t cutoff_ns_;
  std::uint64_t folded_ = 0;
};

// ---- the stream ---------------------------------------------------------------------------

// One session from key look-up to its end: success when the gateway ends the stream.
rt::awaitable<Status> run_live(Shell& shell, std::vector<std::string> symbols);

// Replaces the running supervisor with one for `symbols`; an empty list only stops it.
// The same list as the running supervisor's keeps that session as it is.
void start_live_stream(Shell& shell, std::vector<std::string> symbols);
// Aborts the running supervisor, if any: no event, no log record. For the exit hook.
void stop_live_stream();
// Whether a supervisor is in the slot.
bool live_stream_running();

// databento_stream_start {symbols}: drops venue-prefixed symbols (with ":") and starts the
// stream for the rest, in order. Answers null.
struct StreamStart {
  std::vector<std::string> symbols;
};
Result<Json> cmd_databento_stream_start(cmd::Ctx& ctx, StreamStart& args);

namespace live_testing {
// Waits of the supervisor are divided by `factor`, and attempt lengths multiplied by it,
// so the reconnect sequence runs on a scaled clock (1 restores real time).
void set_time_scale(unsigned factor);
// Replaces the silence time-out (nullopt restores twice the heartbeat plus 10 s).
void set_silence_timeout(std::optional<std::chrono::milliseconds> d);
// Everything above back to its default; the endpoint too.
void reset();
}  // namespace live_testing

}  // namespace lode::databento
