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
// Any other option, or one of these written so that it cannot be used, is refused before
// anything starts.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cli/driver.hpp"
#include "core/text.hpp"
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
An option not listed here is refused, and nothing starts.

Keys come from the keyring (saved in the program's settings), else from the environment or
a .env file in the current folder or a parent: POLYGON_API_KEY, DATABENTO_API_KEY,
LODESTONE_LLM_KEY. The log is $XDG_STATE_HOME/com.lodestone.desktop/logs/lodestone.log
(~/.local/state/... by default).
)";

// Each service-address flag and the registry names it points at.
struct AddressFlag {
  std::string_view flag;
  std::initializer_list<const char*> names;
};
const AddressFlag kAddressFlags[] = {
    {"--databento-url=", {"databento.historical"}},
    {"--polygon-url=", {"polygon"}},
    {"--signin-url=", {"signin"}},
    {"--signin-fallback-url=", {"signin.fallback"}},
    {"--tastytrade-url=", {"tastytrade", "tastytrade.sandbox"}},
    {"--kraken-futures-url=", {"kraken.futures_live"}},
    {"--kraken-demo-url=", {"kraken.futures_demo"}},
    {"--kraken-spot-url=", {"kraken.spot"}},
    {"--coinbase-url=", {"coinbase"}},
    {"--kraken-spot-ws=", {"kraken.spot_ws"}},
    {"--kraken-futures-ws=", {"kraken.futures_ws"}},
    {"--relay-url=", {"relay"}},
    {"--relay-fallback-url=", {"relay.fallback"}},
    {"--alpaca-paper-url=", {"alpaca.paper"}},
    {"--alpaca-live-url=", {"alpaca.live"}},
    {"--alpaca-data-url=", {"alpaca.data"}},
    {"--alpaca-stream-url=", {"alpaca.stream"}},
    {"--news-url=", {"news"}},
    {"--rithmic-url=", {"rithmic"}},
    {"--nws-url=", {"nws"}},
    {"--hub-url=", {"hub"}},
    {"--release-url=", {"llama.release"}},
};

// Reads every option before anything starts. A flag this driver does not know, or one it
// cannot use as written, is refused: a mistyped fake address must never leave a session
// on the real service with whatever keys are stored. Returns the refusal, or "".
std::string read_options(int argc, char** argv, lode::app::DriverOptions& o) {
  auto& endpoints = lode::net::endpoints();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!arg.starts_with(prefix)) return std::nullopt;
      return arg.substr(prefix.size());
    };
    bool done = false;
    for (const auto& f : kAddressFlags)
      if (auto v = value_of(f.flag)) {
        // An empty address would leave the real service in place, where a fake's address
        // was meant (one that failed to print its port): refused, never taken as "the default".
        if (v->empty()) return fmt::format("option {} needs an address", f.flag.substr(0, f.flag.size() - 1));
        for (const char* name : f.names) endpoints.set(name, std::string(*v));
        done = true;
        break;
      }
    if (done) continue;
    if (arg == "--confirm-yes") {
      o.confirm_answer = true;
    } else if (auto v = value_of("--databento-live=")) {
      if (v->rfind(':') == std::string_view::npos)
        return fmt::format("option --databento-live needs HOST:PORT, not '{}'", lode::text::clip(*v));
      endpoints.set("databento.live", std::string(*v));
    } else if (auto v = value_of("--release-sha256=")) {
      o.release_sha256 = std::string(*v);
    } else if (auto v = value_of("--no-data-secs=")) {
      long secs = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), secs);
      if (ec != std::errc() || end != v->data() + v->size() || secs <= 0)
        return fmt::format("option --no-data-secs needs a whole number of seconds above 0, not '{}'",
                           lode::text::clip(*v));
      lode::net::testing::set_default_stall_limit(std::chrono::seconds(secs));
    } else if (auto v = value_of("--endpoint=")) {
      const auto eq = v->find('=');
      if (eq == std::string_view::npos)
        return fmt::format("option --endpoint needs NAME=ADDRESS, not '{}'", lode::text::clip(*v));
      const std::string name(v->substr(0, eq));
      if (eq + 1 == v->size()) return fmt::format("option --endpoint={}= needs an address", lode::text::clip(name));
      if (!endpoints.set(name, std::string(v->substr(eq + 1))))
        return fmt::format("option --endpoint names no known service: '{}'", lode::text::clip(name));
    } else if (arg.starts_with("-")) {
      return fmt::format("unknown option '{}'", lode::text::clip(arg));
    } else {
      return fmt::format("unexpected argument '{}'", lode::text::clip(arg));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  lode::app::DriverOptions o;
  if (auto refused = read_options(argc, argv, o); !refused.empty()) {
    std::fprintf(stderr, "lodestone-cli: %s\nTry 'lodestone-cli --help' for the options it takes.\n", refused.c_str());
    return 2;
  }
  return lode::app::run_headless(o);
}
