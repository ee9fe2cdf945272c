// The live trade stream's hot paths: one session's record handling (symbol lookup, fold
// into the recent bars, tick throttle and the emitted ticks) over 1,000,000 trades of 20
// symbols, and a whole session over loopback from a minimal gateway streaming 2,000,000
// trades, read to the end through the client's fixed read buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "net/endpoints.hpp"
#include "core/runtime.hpp"
#include "databento/dbn.hpp"
#include "databento/live.hpp"
#include "databento/recent_bars.hpp"

namespace db = lode::databento;
namespace dbn = lode::databento::dbn;
namespace asio = boost::asio;

namespace {

constexpr int kSymbols = 20;
// Nanoseconds since the epoch. The seconds divide evenly by 60, so the first trade falls exactly
// on the start of a minute.
constexpr std::uint64_t kT0 = 1'709'736'000ull * 1'000'000'000ull;

// Appends the raw bytes of v in host byte order, so T must be trivially copyable and the host
// little-endian to match DBN. Callers writing constants name T explicitly, because its size
// decides the field's width: a bare 0 would be written as an int.
template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// At most width - 1 characters are copied, so the field ends in a zero even when s is too long.
// "S0.v.0" in a width of 71 gives 6 characters and 65 zeros.
void fixed(std::string& out, const std::string& s, std::size_t width) {
  std::string f(width, '\0');
  std::memcpy(f.data(), s.data(), std::min(s.size(), width - 1));
  out += f;
}

std::vector<std::string> requested() {
  std::vector<std::string> out;
  for (int i = 0; i < kSymbols; ++i) out.push_back("S" + std::to_string(i) + ".v.0");
  return out;
}

// Version-2 metadata for a live trades session, with no symbol lists.
std::string metadata() {
  std::string body;
  fixed(body, "GLBX.MDP3", 16);
  put<std::uint16_t>(body, 0);  // trades
  put<std::uint64_t>(body, kT0);
  put<std::uint64_t>(body, UINT64_MAX);
  put<std::uint64_t>(body, 0);
  put<std::uint8_t>(body, 3);
  put<std::uint8_t>(body, 0);
  put<std::uint8_t>(body, 0);
  put<std::uint16_t>(body, 71);
  body.append(53, '\0');
  // With these 20 bytes the body reaches 16 + 2 + 24 + 3 + 2 + 53 + 20 = 120, already a multiple
  // of 8, so the padding loop below adds nothing unless a field changes.
  for (int i = 0; i < 5; ++i) put<std::uint32_t>(body, 0);  // schema definition, three lists, mappings
  while (body.size() % 8) body.push_back('\0');
  std::string out = "DBN\x02";
  put<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// Mappings of the 20 symbols to instruments 1..20, then `n` trades spread over them.
std::string records(std::size_t n) {
  std::string out;
  const auto syms = requested();
  for (int i = 0; i < kSymbols; ++i) {
    // The record is 176 bytes: a 16-byte header, two groups of one type byte and a 71-byte name,
    // and two 8-byte times. The header states this as 44 units of four bytes, so a changed field
    // width must change the 176 too.
    dbn::RecordHeader hd{176 / 4, dbn::rtype::kSymbolMapping, 1, static_cast<std::uint32_t>(i + 1), kT0};
    put(out, hd);
    put<std::uint8_t>(out, 3);
    fixed(out, syms[static_cast<std::size_t>(i)], 71);
    put<std::uint8_t>(out, 1);
    fixed(out, "S" + std::to_string(i) + "H4", 71);
    put<std::uint64_t>(out, kT0);
    put<std::uint64_t>(out, 0);
  }
  // Comes after the mappings so that their size is counted and the trades append without regrowth.
  out.reserve(out.size() + n * sizeof(dbn::TradeMsg));
  for (std::size_t k = 0; k < n; ++k) {
    // Instruments cycle with k: 0 gives 1, 19 gives 20 and 20 gives 1 again, matching the ids
    // mapped above. The time step is 1,200,000 ns for 1,000,000 trades and 600,000 ns for
    // 2,000,000.
    dbn::TradeMsg m{};
    // 20 minutes of trades, in event-time order.
    m.hd = {sizeof(dbn::TradeMsg) / 4, dbn::rtype::kMbp0, 1, static_cast<std::uint32_t>(k % kSymbols + 1),
            kT0 + k * (1'200'000'000'000ull / n)};
    m.price = 5'000'000'000'000 + static_cast<std::int64_t>(k % 97) * 250'000'000;
    m.size = 1 + static_cast<std::uint32_t>(k % 7);
    m.action = 'T';
    m.side = (k & 1) ? 'A' : 'B';
    m.ts_recv = m.hd.ts_event + 500;
    put(out, m);
  }
  return out;
}

// Every tick becomes its JSON payload, as the shell would be handed it.
struct CountingShell : lode::Shell {
  // Runs on over the iterations of one benchmark run, which is why the reported tick count is
  // divided by them.
  std::size_t events = 0;
  void emit(std::string_view, const lode::Json& payload) override {
    ++events;
    benchmark::DoNotOptimize(payload);
  }
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}
};

void BM_LiveRecordHandling(benchmark::State& state) {
  const std::string bytes = records(1'000'000);
  const auto syms = requested();
  CountingShell shell;
  std::uint64_t folded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The recent bars outlive a router, so they are cleared before each pass to give it the same
    // starting state. The clearing is kept out of the measured time.
    db::recent_testing::reset();
    state.ResumeTiming();
    db::TradeRouter router(syms, 0);  // every trade is recent enough to tick
    std::vector<db::LiveTick> ticks;
    std::size_t at = 0;
    while (at < bytes.size()) {
      // The first byte of a record is its length in four-byte units. Going through uint8_t keeps
      // values above 127 from turning negative where char is signed. The loop relies on a nonzero
      // length to advance, which records() writes for mappings and trades alike.
      const std::size_t len = static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at])) * 4;
      router.on_record(dbn::RecordRef{reinterpret_cast<const std::uint8_t*>(bytes.data() + at), len, 2}, ticks);
      at += len;
      for (const auto& t : ticks) shell.emit(db::kTradeEvent, db::to_json(t));
      // Clearing keeps the vector's capacity, so later records reuse its memory, and no tick is
      // emitted twice.
      ticks.clear();
    }
    folded = router.folded();
  }
  state.counters["trades_folded"] = static_cast<double>(folded);
  state.counters["ticks_emitted_per_run"] = static_cast<double>(shell.events) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1'000'000);
}
BENCHMARK(BM_LiveRecordHandling)->Unit(benchmark::kMillisecond)->UseRealTime();

// A minimal gateway: answers the handshake, then writes the whole stream and closes.
class LoopbackGateway {
 public:
  explicit LoopbackGateway(std::string stream) : stream_(std::move(stream)), acceptor_(io_) {
    // Port 0 lets the system pick a free port, read back below. Listening starts in the
    // constructor, so a client can connect before the server thread reaches accept: the connection
    // waits in the backlog.
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }
  std::uint16_t port() const { return port_; }
  // Serves one session on a thread of its own.
  std::thread serve_one() {
    return std::thread([this] {
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s);
      asio::write(s, asio::buffer(std::string("lsg_version=0.0.0-bench\ncram=benchchallenge\n")));
      std::string in;
      // read_until may take in more than the line it looks for. The surplus stays in the string,
      // and the later search uses the same string, so a start_session that arrived early is still
      // found.
      asio::read_until(s, asio::dynamic_buffer(in), '\n');
      asio::write(s, asio::buffer(std::string("success=1|session_id=1\n")));
      // From here errors land in ec, so a client that hangs up early does not raise an exception
      // out of the thread function, which would end the program.
      boost::system::error_code ec;
      asio::read_until(s, asio::dynamic_buffer(in), "start_session\n", ec);
      asio::write(s, asio::buffer(stream_), ec);
      s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    });
  }

 private:
  std::string stream_;
  // Must stay declared before acceptor_, which is built on it: members are constructed in
  // declaration order and destroyed in reverse.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

// Takes the names by value because the coroutine runs on after the caller's temporary vector is
// gone. A failed step throws, and use_future carries the exception to the caller's get().
lode::rt::awaitable<std::uint64_t> read_session(std::vector<std::string> syms) {
  auto client = co_await db::LiveClient::connect("db-bench0123456789abcdefghijklmn", db::kLiveDataset);
  if (!client) throw std::runtime_error(client.message());
  db::LiveSubscription sub;
  sub.symbols = syms;
  sub.start_ns = kT0;
  if (auto s = co_await (*client)->subscribe(sub); !s) throw std::runtime_error(s.message());
  if (auto s = co_await (*client)->start(); !s) throw std::runtime_error(s.message());
  db::TradeRouter router(syms, 0);
  std::vector<db::LiveTick> ticks;
  std::uint64_t records = 0;
  const std::function<void(const dbn::RecordRef&)> on_record = [&](const dbn::RecordRef& r) {
    ++records;
    router.on_record(r, ticks);
  };
  for (;;) {
    auto more = co_await (*client)->read(on_record);
    // The ticks are dropped after each read, so the vector does not grow over the session, and
    // this benchmark measures no JSON payloads.
    ticks.clear();
    if (!more) throw std::runtime_error(more.message());
    // A successful read holding false marks the end of the stream, which the gateway brings about
    // by shutting down its socket.
    if (!*more) break;
  }
  co_return records;
}

void BM_LiveLoopbackSession(benchmark::State& state) {
  lode::rt::start();
  const std::string stream = metadata() + records(2'000'000);
  LoopbackGateway gw(stream);
  // Set before the first session connects, so that LiveClient reaches the loopback gateway.
  lode::net::endpoints().set("databento.live", "127.0.0.1:" + std::to_string(gw.port()));
  std::uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::recent_testing::reset();
    std::thread server = gw.serve_one();
    state.ResumeTiming();
    // On a strand of its own, as the product runs a session.
    auto fut = asio::co_spawn(asio::make_strand(lode::rt::io()), read_session(requested()), asio::use_future);
    records = fut.get();
    state.PauseTiming();
    // The server thread is joined with the clock stopped, so its ending is not counted and the
    // next pass does not overlap with it.
    server.join();
    state.ResumeTiming();
  }
  lode::net::endpoints().set("databento.live", "");
  state.counters["records"] = static_cast<double>(records);
  state.counters["stream_MB"] = static_cast<double>(stream.size()) / 1e6;
  state.counters["read_buffer_KiB"] = static_cast<double>(db::kLiveReadBuffer) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_LiveLoopbackSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
