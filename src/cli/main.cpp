// lodestone-cli: drives every backend command without a display.
//   stdin:  one request per line, {"cmd": NAME, "args": {...}}
//   stdout: {"ok": VALUE} or {"err": "TEXT"} per request, in completion order, and
//           {"event": NAME, "payload": VALUE} per emitted event.
// --confirm-yes makes the headless OK/Cancel dialog answer OK (default Cancel).
// --databento-url=URL, --databento-live=HOST:PORT, --polygon-url=URL, --signin-url=URL,
// --signin-fallback-url=URL, --kraken-futures-url=URL, --kraken-demo-url=URL,
// --kraken-spot-url=URL, --coinbase-url=URL (the Coinbase host; the client adds /api/v3/brokerage),
// --kraken-spot-ws=URL, --kraken-futures-ws=URL (WebSocket bases: the client adds /v2 and
// /ws/v1; ws:// only for a loopback host), --relay-url=URL,
// --relay-fallback-url=URL, --alpaca-paper-url=URL, --alpaca-live-url=URL, --alpaca-data-url=URL,
// --alpaca-stream-url=URL,
// --news-url=URL (the news search and every publisher's feed, as tests/fakes/news_fake.hpp
// serves them), --nws-url=URL (the weather alerts), --hub-url=URL (the model hub),
// --release-url=URL (the llama-server release downloads), --release-sha256=HEX (the digest
// this platform's server build is checked against, in place of the pinned table),
// --no-data-secs=N (how long a request may go without a byte before it fails, in place of 60,
// so a test's slow server need not be slow for a minute),
// --rithmic-url=URL (a ws:// address only
// for a loopback host) and --tastytrade-url=URL (production and sandbox alike) point those
// clients at other servers (local fakes); --endpoint=NAME=ADDRESS does the same for any
// name in net/endpoints.hpp. Only this driver has them, never the desktop program.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cstdio>

#include "cli/driver.hpp"
#include "net/endpoints.hpp"
#include "net/http_control.hpp"

namespace {

constexpr const char* kUsage = R"(Usage: lodestone-cli [OPTION]...
Drives every backend command of lodestone without a display. Reads one request per line
on standard input, {"cmd":NAME,"args":{...}}, and writes one line per answer,
{"ok":VALUE} or {"err":"TEXT"}, in completion order, and one per event,
{"event":NAME,"payload":VALUE}. Ends at the end of input or on SIGINT, SIGTERM or SIGHUP.

Options:
  -h, --help                   print this help and exit
  --confirm-yes                the OK/Cancel question answers OK (default: Cancel)
  --no-data-secs=N             a request may go N seconds without a byte (default 60)
  --release-sha256=HEX         the digest the local model server's build is checked against
  --endpoint=NAME=ADDRESS      any service address by its name (src/net/endpoints.hpp)
Service addresses, for local fakes:
  --databento-url=URL  --databento-live=HOST:PORT  --polygon-url=URL
  --signin-url=URL  --signin-fallback-url=URL  --tastytrade-url=URL
  --kraken-futures-url=URL  --kraken-demo-url=URL  --kraken-spot-url=URL
  --kraken-spot-ws=URL  --kraken-futures-ws=URL  --coinbase-url=URL
  --relay-url=URL  --relay-fallback-url=URL  --rithmic-url=URL
  --alpaca-paper-url=URL  --alpaca-live-url=URL  --alpaca-data-url=URL  --alpaca-stream-url=URL
  --news-url=URL  --nws-url=URL  --hub-url=URL  --release-url=URL

Keys come from the keyring (saved in the program's settings), else from the environment or
a .env file in the current folder or a parent: POLYGON_API_KEY, DATABENTO_API_KEY,
LODESTONE_LLM_KEY. The log is $XDG_STATE_HOME/com.lodestone.desktop/logs/lodestone.log
(~/.local/state/... by default).
)";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  lode::app::DriverOptions o;
  auto& endpoints = lode::net::endpoints();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--confirm-yes") == 0) {
      o.confirm_answer = true;
    } else if (std::strncmp(argv[i], "--databento-url=", 16) == 0) {
      endpoints.set("databento.historical", argv[i] + 16);
    } else if (std::strncmp(argv[i], "--databento-live=", 17) == 0) {
      std::string hp = argv[i] + 17;
      if (hp.rfind(':') != std::string::npos) endpoints.set("databento.live", std::move(hp));
    } else if (std::strncmp(argv[i], "--polygon-url=", 14) == 0) {
      endpoints.set("polygon", argv[i] + 14);
    } else if (std::strncmp(argv[i], "--signin-url=", 13) == 0) {
      endpoints.set("signin", argv[i] + 13);
    } else if (std::strncmp(argv[i], "--tastytrade-url=", 17) == 0) {
      endpoints.set("tastytrade", argv[i] + 17);
      endpoints.set("tastytrade.sandbox", argv[i] + 17);
    } else if (std::strncmp(argv[i], "--signin-fallback-url=", 22) == 0) {
      endpoints.set("signin.fallback", argv[i] + 22);
    } else if (std::strncmp(argv[i], "--kraken-futures-url=", 21) == 0) {
      endpoints.set("kraken.futures_live", argv[i] + 21);
    } else if (std::strncmp(argv[i], "--kraken-demo-url=", 18) == 0) {
      endpoints.set("kraken.futures_demo", argv[i] + 18);
    } else if (std::strncmp(argv[i], "--kraken-spot-url=", 18) == 0) {
      endpoints.set("kraken.spot", argv[i] + 18);
    } else if (std::strncmp(argv[i], "--coinbase-url=", 15) == 0) {
      endpoints.set("coinbase", argv[i] + 15);
    } else if (std::strncmp(argv[i], "--kraken-spot-ws=", 17) == 0) {
      endpoints.set("kraken.spot_ws", argv[i] + 17);
    } else if (std::strncmp(argv[i], "--kraken-futures-ws=", 20) == 0) {
      endpoints.set("kraken.futures_ws", argv[i] + 20);
    } else if (std::strncmp(argv[i], "--relay-url=", 12) == 0) {
      endpoints.set("relay", argv[i] + 12);
    } else if (std::strncmp(argv[i], "--relay-fallback-url=", 21) == 0) {
      endpoints.set("relay.fallback", argv[i] + 21);
    } else if (std::strncmp(argv[i], "--alpaca-paper-url=", 19) == 0) {
      endpoints.set("alpaca.paper", argv[i] + 19);
    } else if (std::strncmp(argv[i], "--alpaca-live-url=", 18) == 0) {
      endpoints.set("alpaca.live", argv[i] + 18);
    } else if (std::strncmp(argv[i], "--alpaca-data-url=", 18) == 0) {
      endpoints.set("alpaca.data", argv[i] + 18);
    } else if (std::strncmp(argv[i], "--alpaca-stream-url=", 20) == 0) {
      endpoints.set("alpaca.stream", argv[i] + 20);
    } else if (std::strncmp(argv[i], "--news-url=", 11) == 0) {
      endpoints.set("news", argv[i] + 11);
    } else if (std::strncmp(argv[i], "--rithmic-url=", 14) == 0) {
      endpoints.set("rithmic", argv[i] + 14);
    } else if (std::strncmp(argv[i], "--nws-url=", 10) == 0) {
      endpoints.set("nws", argv[i] + 10);
    } else if (std::strncmp(argv[i], "--hub-url=", 10) == 0) {
      endpoints.set("hub", argv[i] + 10);
    } else if (std::strncmp(argv[i], "--release-url=", 14) == 0) {
      endpoints.set("llama.release", argv[i] + 14);
    } else if (std::strncmp(argv[i], "--release-sha256=", 17) == 0) {
      o.release_sha256 = argv[i] + 17;
    } else if (std::strncmp(argv[i], "--no-data-secs=", 15) == 0) {
      long secs = std::atol(argv[i] + 15);
      if (secs > 0) lode::net::testing::set_default_stall_limit(std::chrono::seconds(secs));
    } else if (std::strncmp(argv[i], "--endpoint=", 11) == 0) {
      std::string name_address = argv[i] + 11;
      auto eq = name_address.find('=');
      if (eq != std::string::npos) endpoints.set(name_address.substr(0, eq), name_address.substr(eq + 1));
    }
  return lode::app::run_headless(o);
}
