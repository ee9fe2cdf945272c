/*
 * Serves each client connection with a coroutine that greets, checks the challenge answer, records
 * subscription lines until start_session, and then hands the scripted steps to a second coroutine
 * that writes them. Session records live under mu and stay after their connection ends, so a test
 * thread can read or wait on them. Connection objects belong to the server thread, which is why
 * push() and close_all() post their work there instead of locking. A script has to be set before a
 * client sends start_session, since it is copied at that moment.
 */
#include "fakes/databento_live_fake.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>

#include "fakes/server_util.hpp"

namespace fakes {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes each await return its error code as a value instead of throwing, so a disconnect is an
// ordinary branch in the coroutines below.
constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);

// Keys match whole, and the value runs from the first '=' to the next bar. In "auth=ab|dataset=X"
// the key "dataset" skips the first part, resumes at offset 8 and gives "X". A key with nothing
// after '=' gives an empty string, not nullopt.
std::optional<std::string> field(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto bar = line.find('|', at);
    const std::string_view part = line.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) return std::string(part.substr(eq + 1));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return std::nullopt;
}

// Absent, non-numeric or overflowing text leaves v at 0. Parsing stops at the first non-digit, so
// "12ab" gives 12.
std::uint64_t number(const std::optional<std::string>& s) {
  std::uint64_t v = 0;
  if (s) std::from_chars(s->data(), s->data() + s->size(), v);
  return v;
}

// Empty input gives no parts, but empty parts inside a list are kept: "a,,b" gives three and "a,"
// gives two.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size() && !s.empty()) {
    const auto next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return out;
}

// One client connection; touched only on the server thread.
struct LiveConn {
  explicit LiveConn(tcp::socket s) : sock(std::move(s)), wake(sock.get_executor()) {}
  tcp::socket sock;
  asio::steady_timer wake;  // cancelled to wake the writer
  std::deque<LiveStep> outbox;
  bool open = true;
  bool started = false;

  // Cancelling matters only while the writer waits on the timer. If it is busy, its inner loop
  // finds the new step before it waits again.
  void send(LiveStep s) {
    outbox.push_back(std::move(s));
    wake.cancel();
  }
  void drop() {
    // Cleared before the timer is cancelled, so the woken writer sees it and ends. Closing the
    // socket also fails the pending read in serve(), which then runs its cleanup.
    open = false;
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    wake.cancel();
  }
};

}  // namespace

std::uint64_t LiveSession::start_ns() const {
  for (const auto& s : subscriptions)
    if (s.start) return s.start;
  return 0;
}

std::vector<std::string> LiveSession::symbols() const {
  std::vector<std::string> out;
  for (const auto& s : subscriptions) out.insert(out.end(), s.symbols.begin(), s.symbols.end());
  return out;
}

std::string live_cram_expected(const std::string& challenge, const std::string& key) {
  const std::string text = challenge + "|" + key;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    // Two digits per byte keep leading zeros (10 becomes "0a"); b has room for them and the
    // terminator.
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  // For the key "abcdefgh" the suffix starts at 8 - 5 = 3 and is "defgh". A key shorter than five
  // characters is appended whole.
  return hex + "-" + key.substr(key.size() >= 5 ? key.size() - 5 : 0);
}

std::string live_metadata(const LiveSession& s, std::uint8_t version) {
  dbn::MetaOpts o;
  o.version = version;
  o.schema = 0;  // trades
  o.start = s.start_ns();
  o.stype_in = 3;
  o.stype_out = 0;
  o.symbols = s.symbols();
  return dbn::metadata(o);
}

struct DatabentoLiveFake::State : detail::ServerBase {
  std::string key;
  LiveScript script;
  std::vector<LiveSession> sessions;          // under mu
  std::set<std::shared_ptr<LiveConn>> conns;  // server thread only

  // Changes one session record under mu, then wakes the waiting test threads after the lock is
  // released. The record is looked up by index each time because a new connection may reallocate
  // the vector. fn runs with mu held, so it must not call anything that locks mu.
  template <class F>
  void update(int idx, F fn) {
    {
      std::lock_guard lk(mu);
      fn(sessions[static_cast<std::size_t>(idx)]);
    }
    cv.notify_all();
  }

  // Holds its own reference to the connection, so the object outlives serve() if that finishes
  // first. Within a step the order is pause, bytes, close.
  asio::awaitable<void> writer(std::shared_ptr<LiveConn> c) {
    asio::steady_timer pause(c->sock.get_executor());
    for (;;) {
      while (!c->outbox.empty()) {
        // Moved out of the queue before any await: push() may grow the deque meanwhile, and
        // async_write needs step.bytes to stay in place until it completes.
        LiveStep step = std::move(c->outbox.front());
        c->outbox.pop_front();
        if (step.pause.count() > 0) {
          pause.expires_after(step.pause);
          co_await pause.async_wait(tuple_await);
        }
        // drop() does not cancel the pause timer, so the connection may have closed during the
        // wait.
        if (!c->open) co_return;
        if (!step.bytes.empty()) {
          auto [ec, n] = co_await asio::async_write(c->sock, asio::buffer(step.bytes), tuple_await);
          if (ec) co_return;
        }
        if (step.close) {
          c->drop();
          co_return;
        }
      }
      if (!c->open) co_return;
      // With no reachable expiry the timer acts as a signal that only cancel() raises. The queue
      // check and this wait run without a suspension between them, so no send() can slip in
      // unseen.
      c->wake.expires_at(asio::steady_timer::time_point::max());
      co_await c->wake.async_wait(tuple_await);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    auto c = std::make_shared<LiveConn>(std::move(sock));
    conns.insert(c);
    int idx = 0;
    {
      std::lock_guard lk(mu);
      // Taken under the same lock as the push_back, so the index equals the record's position in
      // the vector.
      idx = static_cast<int>(sessions.size());
      sessions.push_back(LiveSession{});
      sessions.back().index = idx;
    }
    // The index makes the challenge differ per connection: the first gets "fakechallenge0x9", so
    // its answer does not fit the second.
    const std::string challenge = "fakechallenge" + std::to_string(idx) + "x9";
    std::string in;
    auto write = [&](std::string text) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_write(c->sock, asio::buffer(text), tuple_await);
      co_return !ec;
    };
    // A read may bring in more than one line. For "auth=x\nschema=y\n" n is 7: "auth=x" is
    // returned and the rest stays in `in` for the next call.
    auto read_line = [&]() -> asio::awaitable<std::optional<std::string>> {
      auto [ec, n] = co_await asio::async_read_until(c->sock, asio::dynamic_buffer(in), '\n', tuple_await);
      if (ec) co_return std::nullopt;
      std::string line = in.substr(0, n - 1);
      in.erase(0, n);
      co_return line;
    };
    // c->open tells who ended the connection. close_all() and a close step clear it beforehand, so
    // client_closed is set only when the client left first. The flag must be tested before drop(),
    // which clears it.
    auto finish = [&](bool by_client) {
      if (by_client && c->open) update(idx, [](LiveSession& s) { s.client_closed = true; });
      if (c->open) c->drop();
      conns.erase(c);
    };

    if (!co_await write("lsg_version=0.0.0-fake\ncram=" + challenge + "\n")) co_return finish(true);
    auto auth = co_await read_line();
    if (!auth) co_return finish(true);
    const bool ok = field(*auth, "auth").value_or("") == live_cram_expected(challenge, key);
    // Stored even when the answer is wrong, so a test can inspect a refused login.
    update(idx, [&](LiveSession& s) {
      s.auth_line = *auth;
      s.dataset = field(*auth, "dataset").value_or("");
      s.encoding = field(*auth, "encoding").value_or("");
      s.heartbeat = field(*auth, "heartbeat_interval_s").value_or("");
      s.authenticated = ok;
    });
    if (!ok) {
      co_await write("success=0|error=Authentication failed.\n");
      co_return finish(false);
    }
    if (!co_await write("success=1|session_id=" + std::to_string(1000 + idx) + "\n")) co_return finish(true);

    // Each line up to start_session is recorded as a subscription, whatever its fields. A missing
    // snapshot counts as 0 and a missing is_last as 1.
    for (;;) {
      auto line = co_await read_line();
      if (!line) co_return finish(true);
      if (line->starts_with("start_session")) break;
      LiveSubscriptionLine sub;
      sub.line = *line;
      sub.schema = field(*line, "schema").value_or("");
      sub.stype_in = field(*line, "stype_in").value_or("");
      sub.symbols = split(field(*line, "symbols").value_or(""), ',');
      sub.start = number(field(*line, "start"));
      sub.snapshot = field(*line, "snapshot").value_or("0") == "1";
      sub.is_last = field(*line, "is_last").value_or("1") == "1";
      update(idx, [&](LiveSession& s) { s.subscriptions.push_back(std::move(sub)); });
    }

    // Copies of the record and script let the script run without mu held, so it may itself call
    // sessions(). Replacing the script later does not affect this session.
    LiveSession snapshot;
    LiveScript fn;
    {
      std::lock_guard lk(mu);
      sessions[static_cast<std::size_t>(idx)].started = true;
      snapshot = sessions[static_cast<std::size_t>(idx)];
      fn = script;
    }
    cv.notify_all();
    std::vector<LiveStep> steps = fn ? fn(snapshot) : std::vector<LiveStep>{LiveStep::send(live_metadata(snapshot, 2))};
    for (auto& s : steps) c->outbox.push_back(std::move(s));
    // Lets push() reach this connection. Nothing suspends between marking the session started and
    // this line, so bytes pushed after wait_for_started() returns are queued behind the script's
    // steps.
    c->started = true;
    asio::co_spawn(c->sock.get_executor(), writer(c), asio::detached);

    // Whatever the client sends now is ignored; its end closes the session.
    char sink[512];
    for (;;) {
      auto [ec, n] = co_await c->sock.async_read_some(asio::buffer(sink), tuple_await);
      if (ec) break;
    }
    finish(true);
  }
};

DatabentoLiveFake::DatabentoLiveFake(std::string key) : st_(std::make_unique<State>()) {
  // Set before start(), because the connection handler reads the key without a lock.
  st_->key = std::move(key);
  st_->start([st = st_.get()](tcp::socket s) { return st->serve(std::move(s)); });
}

DatabentoLiveFake::~DatabentoLiveFake() {
  // Stopped first, since conns belongs to the server thread while it runs.
  st_->stop();
  st_->conns.clear();
}

std::uint16_t DatabentoLiveFake::port() const { return st_->port; }

void DatabentoLiveFake::script(LiveScript s) {
  std::lock_guard lk(st_->mu);
  st_->script = std::move(s);
}

// Returns before anything is sent. Each connection gets its own copy of the bytes, and one that
// has not reached start_session gets none.
void DatabentoLiveFake::push(std::string bytes) {
  asio::post(*st_->ioc, [st = st_.get(), bytes = std::move(bytes)] {
    for (const auto& c : st->conns)
      if (c->open && c->started) c->send(LiveStep::send(bytes));
  });
}

void DatabentoLiveFake::close_all() {
  asio::post(*st_->ioc, [st = st_.get()] {
    // drop() leaves the set unchanged during this loop; each serve() erases its own entry once its
    // read fails.
    for (const auto& c : st->conns) c->drop();
  });
}

std::vector<LiveSession> DatabentoLiveFake::sessions() const {
  std::lock_guard lk(st_->mu);
  return st_->sessions;
}

std::size_t DatabentoLiveFake::started_count() const {
  std::lock_guard lk(st_->mu);
  return static_cast<std::size_t>(
      std::count_if(st_->sessions.begin(), st_->sessions.end(), [](const LiveSession& s) { return s.started; }));
}

// Records are never removed and the flag is never reset, so the count only grows and a call made
// after the n-th start returns at once.
bool DatabentoLiveFake::wait_for_started(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(st_->sessions.begin(), st_->sessions.end(),
                                                  [](const LiveSession& s) { return s.started; })) >= n;
  });
}

// Connections ended by close_all(), a close step or a refused login are not counted.
bool DatabentoLiveFake::wait_for_client_closed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(st_->sessions.begin(), st_->sessions.end(),
                                                  [](const LiveSession& s) { return s.client_closed; })) >= n;
  });
}

}  // namespace fakes
