/*
 * Keeps one options connection running and passes its data to the interface as batched frames.
 * stream() stores the wanted symbols, starts a task if none is running, and wakes the connection;
 * the task runs one connection after another until stop() or a missing sign-in ends it. Each task
 * has a generation number, and events go out only while that number is the current one, so a
 * replaced task falls silent at once. Where locks nest, task_mu is taken first, then want_mu or
 * emit_mu; those two are never held together.
 */
#include "tasty_options/stream.hpp"

#include <cmath>
#include <mutex>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "platform/shell.hpp"
#include "tasty_stream/connection.hpp"
#include "tasty_stream/session.hpp"

namespace lode::tasty_options {

namespace {

namespace ts = tasty_stream;
using Millis = std::chrono::milliseconds;

// The state shared by the commands, the task and the feed. want_mu guards the symbols, task_mu the
// handle and the request count, and emit_mu the current generation. Changes to the generation are
// made with task_mu held as well.
struct Options {
  std::mutex want_mu;
  // No value means the stream was stopped. An empty list is still a request and keeps the task
  // alive.
  std::optional<std::vector<std::string>> want;
  std::mutex task_mu;
  rt::TaskHandle task;
  // Raised by every tasty_options_stream: a task about to end for want of a sign-in
  // sees that it was asked for again meanwhile.
  std::uint64_t requests = 0;
  // Events go out only for the current task (see the live stream).
  std::mutex emit_mu;
  // Starts at 0 and is raised before a task is spawned, so real generations begin at 1.
  std::uint64_t current = 0;
};

Options& opts() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& o = *new Options();
  return o;
}

// Runs fn only while gen is current, holding emit_mu for both the test and the send. Since stop()
// raises the generation under the same lock, no event of the old task can follow it. fn must not
// call emit_for or is_current, because the mutex isn't recursive.
template <class F>
void emit_for(std::uint64_t gen, F&& fn) {
  Options& o = opts();
  std::lock_guard lk(o.emit_mu);
  if (o.current == gen) fn();
}

// The answer may be out of date as soon as the lock is released, so events go through emit_for
// instead. It stays true only if the caller holds task_mu, which stream() and stop() need to
// change the generation.
bool is_current(std::uint64_t gen) {
  Options& o = opts();
  std::lock_guard lk(o.emit_mu);
  return o.current == gen;
}

void emit_state(std::uint64_t gen, const char* state) {
  emit_for(gen, [state] { shell().emit("tasty-options-stream", nlohmann::ordered_json(state)); });
}

// Returns a copy, so the caller can build its message without holding the lock. After a stop it
// reads as an empty list.
std::vector<std::string> wanted_now() {
  Options& o = opts();
  std::lock_guard lk(o.want_mu);
  return o.want.value_or(std::vector<std::string>{});
}

// The index of a field within one row, or -1 when the list doesn't have it.
long position(const std::vector<std::string>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == name) return static_cast<long>(i);
  return -1;
}

// JSON has no way to write NaN or infinity, so both become 0 before they reach a frame.
double finite_or_0(double v) { return std::isfinite(v) ? v : 0.0; }

// The options side of one connection. proto_ handles the protocol and says what to send, while
// this class decodes the raw data itself and reports state under its own generation.
class OptionsFeed : public ts::Feed {
 public:
  OptionsFeed(const std::string& token, std::uint64_t gen)
      : proto_(token, ts::kOptionsChannel, options_feed_setup_msg(), option_fields()), gen_(gen) {}

  ts::Reaction on_text(std::string_view text) override {
    // proto_ needs a place for its own decoding. What it puts there isn't used, so it is emptied
    // before each message to keep it from growing.
    unused_.clear();
    ts::Reaction r = proto_.on_text(text, unused_, 0);
    if (r.data) {
      OptFrame f;
      // Must follow proto_.on_text, which sets the data and field lists read here.
      decode_frame(proto_.last_data(), proto_.fields(), f);
      if (!f.empty()) emit_for(gen_, [&f] { shell().emit("tasty-opt-frame", to_json(f)); });
    }
    // "up" on every FEED_CONFIG; the first one's goes out after its subscription.
    if (r.configured && !r.subscribe) emit_state(gen_, "up");
    return r;
  }
  bool authorized() const override { return proto_.authorized(); }
  bool subscribed() const override { return proto_.subscribed(); }
  // Reads the wanted symbols at the moment of sending, so changes made while connecting are
  // included. A resubscription sends the whole list again; first only alters the log line.
  rt::awaitable<std::string> subscription(bool first) override {
    const std::vector<std::string> want = wanted_now();
    if (first)
      log::info("dxlink", "options subscribed: {} symbols", want.size());
    else
      log::info("dxlink", "options resubscribed: {} symbols", want.size());
    co_return ts::msg(ts::feed_subscription_msg(ts::kOptionsChannel, subscription_entries(want)));
  }
  // run_connection calls this after the send succeeded, so "up" isn't announced for a subscription
  // that never left.
  void subscription_sent(bool first) override {
    if (first) emit_state(gen_, "up");
  }

 private:
  ts::LiveProtocol proto_;
  std::uint64_t gen_;
  ts::Decoded unused_;
};

// Runs connections in a loop with a growing or reset wait between them, as next_wait_ms decides.
// It ends when its generation is replaced, when nothing is wanted any more, or when the user isn't
// signed in and nobody has asked again.
rt::awaitable<void> options_task(std::uint64_t gen) {
  const ts::Active active;
  Options& o = opts();
  Millis wait{500};
  for (;;) {
    // The request count before this attempt. If it differs afterwards, a new stream() call came in
    // during the attempt and a sign-in failure must not end the task.
    std::uint64_t asked = 0;
    {
      std::lock_guard lk(o.task_mu);
      asked = o.requests;
    }
    const auto started = clock::mono();
    ts::FeedFactory make = [gen](const std::string& token) -> std::unique_ptr<ts::Feed> {
      return std::make_unique<OptionsFeed>(token, gen);
    };
    auto op = ts::run_connection(std::move(make), wake(), false);
    std::string error = co_await std::move(op);
    // A replaced task leaves without a log line or a "down", since the state now belongs to its
    // successor or to nobody.
    if (!is_current(gen)) co_return;
    log::warn("dxlink", "options stream error: {}", error);
    emit_state(gen, "down");
    {
      // Decided under the TASK lock with WANT read again, so that a tasty_options_stream
      // arriving now either starts a new task or finds this one carrying on.
      std::lock_guard lk(o.task_mu);
      bool none = false;
      {
        std::lock_guard wl(o.want_mu);
        none = !o.want.has_value();
      }
      // The sign-in case is recognised by its message text, so changing "not connected" where it
      // is produced would make the task retry instead of ending.
      const bool signed_out = error.find("not connected") != std::string::npos && o.requests == asked;
      if (none || signed_out) {
        // Clearing the handle under the lock lets the next stream() start a new task even if this
        // one hasn't quite finished. The test protects a successor's handle from being cleared.
        if (is_current(gen)) o.task = rt::TaskHandle{};
        co_return;
      }
    }
    const auto lasted = std::chrono::duration_cast<Millis>(clock::mono() - started);
    // The next wait depends on both the previous one and how long the connection lasted.
    wait = Millis(ts::next_wait_ms(wait.count(), lasted.count()));
    co_await rt::sleep(ts::timings().reconnect(wait));
  }
}

}  // namespace

// Shared by stream() and the running connection, and never destroyed because a helper task may
// still be waiting on it at exit.
rt::Notifier& wake() {
  static auto& n = *new rt::Notifier();
  return n;
}

// Used for both the setup message and the protocol's field lists, so what is asked for and what is
// expected can't drift apart.
ts::FieldLists option_fields() {
  return {
      {"Quote", {"eventSymbol", "bidPrice", "askPrice"}},
      {"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}},
      {"Trade", {"eventSymbol", "price"}},
      {"Summary", {"eventSymbol", "openInterest"}},
  };
}

DxJson options_feed_setup_msg() {
  DxJson fields = DxJson::object();
  for (const auto& [type, names] : option_fields()) fields[type] = names;
  return DxJson{{"type", "FEED_SETUP"},
                {"channel", ts::kOptionsChannel},
                {"acceptAggregationPeriod", 0.5},
                {"acceptDataFormat", "COMPACT"},
                {"acceptEventFields", fields}};
}

// For {".A", "B"} this gives five entries: Quote, Greeks and Summary for ".A", then Quote and
// Trade for "B". An empty string counts as an underlying.
DxJson subscription_entries(const std::vector<std::string>& symbols) {
  static const auto& kOption = *new std::vector<std::string>{"Quote", "Greeks", "Summary"};
  static const auto& kUnderlying = *new std::vector<std::string>{"Quote", "Trade"};
  DxJson add = DxJson::array();
  for (const auto& s : symbols) {
    const bool option = !s.empty() && s[0] == '.';
    for (const auto& type : option ? kOption : kUnderlying) add.push_back(DxJson{{"type", type}, {"symbol", s}});
  }
  return add;
}

// data is a pair of event type and one flat list of values, where each row takes as many values as
// the type has fields. Anything of another shape, or a type without a field list, leaves out
// unchanged.
void decode_frame(const DxJson& data, const ts::FieldLists& fields, OptFrame& out) {
  if (!data.is_array() || data.size() < 2 || !data[0].is_string() || !data[1].is_array()) return;
  const std::string& type = data[0].get_ref<const std::string&>();
  const auto list = fields.find(type);
  if (list == fields.end() || list->second.empty()) return;
  const auto& names = list->second;
  const std::size_t width = names.size();
  const DxJson& values = data[1];
  // Rounds down to whole rows: with 3 fields and 7 values, 7 / 3 * 3 = 6, so the last value is
  // ignored and at() stays within the list.
  const std::size_t end = values.size() / width * width;
  const long p_sym = position(names, "eventSymbol");
  auto at = [&](std::size_t row, long pos) -> const DxJson* {
    return pos < 0 ? nullptr : &values[row + static_cast<std::size_t>(pos)];
  };
  auto num = [&](std::size_t row, long pos) { return ts::numf(at(row, pos)); };

  if (type == "Quote") {
    const long pb = position(names, "bidPrice"), pa = position(names, "askPrice");
    for (std::size_t r = 0; r < end; r += width) {
      const DxJson* s = at(r, p_sym);
      if (s == nullptr || !s->is_string()) continue;
      const double bid = finite_or_0(num(r, pb)), ask = finite_or_0(num(r, pa));
      // One side is enough: bid 0 with ask 0.05 is kept, while 0 with 0 says nothing and is
      // dropped.
      if (bid > 0 || ask > 0) out.quotes.push_back({s->get<std::string>(), bid, ask});
    }
  } else if (type == "Greeks") {
    const long pv = position(names, "volatility"), pd = position(names, "delta"), pg = position(names, "gamma"),
               pt = position(names, "theta"), pe = position(names, "vega"), pr = position(names, "rho");
    for (std::size_t r = 0; r < end; r += width) {
      const DxJson* s = at(r, p_sym);
      if (s == nullptr || !s->is_string()) continue;
      const double vol = num(r, pv), delta = num(r, pd);
      // A row counts if volatility or delta is known; the greeks that are missing then read as 0.
      if (!std::isfinite(vol) && !std::isfinite(delta)) continue;
      out.greeks.push_back({s->get<std::string>(), finite_or_0(vol), finite_or_0(delta), finite_or_0(num(r, pg)),
                            finite_or_0(num(r, pt)), finite_or_0(num(r, pe)), finite_or_0(num(r, pr))});
    }
  } else if (type == "Trade") {
    const long pp = position(names, "price");
    for (std::size_t r = 0; r < end; r += width) {
      const DxJson* s = at(r, p_sym);
      if (s == nullptr || !s->is_string()) continue;
      const double price = num(r, pp);
      if (std::isfinite(price) && price > 0) out.trades.push_back({s->get<std::string>(), price});
    }
  } else if (type == "Summary") {
    const long po = position(names, "openInterest");
    for (std::size_t r = 0; r < end; r += width) {
      const DxJson* s = at(r, p_sym);
      if (s == nullptr || !s->is_string()) continue;
      const double oi = num(r, po);
      // Zero is kept here, unlike a trade's price, because an option can have no open interest.
      if (std::isfinite(oi)) out.summaries.push_back({s->get<std::string>(), oi});
    }
  }
}

nlohmann::ordered_json to_json(const OptFrame& f) {
  using OJ = nlohmann::ordered_json;
  // Objects and lists sized before they are filled: a chain's frame holds hundreds of rows.
  auto object = [](std::size_t n) {
    OJ j(OJ::value_t::object);
    j.get_ref<OJ::object_t&>().reserve(n);
    return j;
  };
  // emplace_back appends without looking for an existing key, which is quick but means each key
  // may be put only once per object.
  auto put = [](OJ& j, const char* key, OJ v) { j.get_ref<OJ::object_t&>().emplace_back(key, std::move(v)); };
  auto list = [](std::size_t n) {
    OJ a = OJ::array();
    a.get_ref<OJ::array_t&>().reserve(n);
    return a;
  };
  OJ quotes = list(f.quotes.size()), greeks = list(f.greeks.size()), trades = list(f.trades.size()),
     summaries = list(f.summaries.size());
  for (const auto& q : f.quotes) {
    OJ o = object(3);
    put(o, "symbol", q.symbol);
    put(o, "bid", q.bid);
    put(o, "ask", q.ask);
    quotes.get_ref<OJ::array_t&>().push_back(std::move(o));
  }
  for (const auto& g : f.greeks) {
    OJ o = object(7);
    put(o, "symbol", g.symbol);
    put(o, "volatility", g.volatility);
    put(o, "delta", g.delta);
    put(o, "gamma", g.gamma);
    put(o, "theta", g.theta);
    put(o, "vega", g.vega);
    put(o, "rho", g.rho);
    greeks.get_ref<OJ::array_t&>().push_back(std::move(o));
  }
  for (const auto& t : f.trades) {
    OJ o = object(2);
    put(o, "symbol", t.symbol);
    put(o, "price", t.price);
    trades.get_ref<OJ::array_t&>().push_back(std::move(o));
  }
  for (const auto& s : f.summaries) {
    OJ o = object(2);
    put(o, "symbol", s.symbol);
    put(o, "open_interest", s.open_interest);
    summaries.get_ref<OJ::array_t&>().push_back(std::move(o));
  }
  // The four lists are present even when empty, so the interface can read each one without a
  // check.
  OJ frame = object(4);
  put(frame, "quotes", std::move(quotes));
  put(frame, "greeks", std::move(greeks));
  put(frame, "trades", std::move(trades));
  put(frame, "summaries", std::move(summaries));
  return frame;
}

// Stores the symbols before touching the task, so that a new task, or a running one that is woken,
// reads the new list.
void stream(std::vector<std::string> symbols) {
  Options& o = opts();
  {
    std::lock_guard lk(o.want_mu);
    o.want = std::move(symbols);
  }
  {
    std::lock_guard lk(o.task_mu);
    ++o.requests;
    if (!o.task || o.task.finished()) {
      std::uint64_t gen = 0;
      {
        std::lock_guard e(o.emit_mu);
        // Raised before the spawn; otherwise the new task's first events would fail the generation
        // test.
        gen = ++o.current;
      }
      o.task = rt::spawn([gen]() -> rt::awaitable<void> { co_await options_task(gen); });
    }
  }
  // An already subscribed connection sends its subscription again. One that isn't yet subscribed
  // ignores the wake and picks up the list with its first subscription.
  wake().notify();
}

// Clears the wanted symbols first, so a task deciding at this moment whether to reconnect also
// finds nothing wanted.
void stop() {
  Options& o = opts();
  {
    std::lock_guard lk(o.want_mu);
    o.want.reset();
  }
  rt::TaskHandle h;
  {
    std::lock_guard lk(o.task_mu);
    h = std::exchange(o.task, rt::TaskHandle{});
    std::lock_guard e(o.emit_mu);
    ++o.current;  // the aborted task sends nothing more, "down" included
  }
  // Called with the locks released, so ending the task can't block on them.
  h.abort();
}

namespace testing {
bool task_running() {
  Options& o = opts();
  std::lock_guard lk(o.task_mu);
  return o.task && !o.task.finished();
}
// No value after a stop, which tells it apart from a stream with an empty list.
std::optional<std::vector<std::string>> wanted() {
  Options& o = opts();
  std::lock_guard lk(o.want_mu);
  return o.want;
}
}  // namespace testing

}  // namespace lode::tasty_options
