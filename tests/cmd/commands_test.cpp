#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands.hpp"
#include "config/config.hpp"

using namespace lode;

namespace {

Result<Json> run(const std::string& name, const std::string& args) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  bool handled = cmd::handle(cmd::Ctx{}, cmd::Request{name, args}, [&](Result<Json> r) { p.set_value(std::move(r)); });
  if (!handled) return err(cmd::not_found(name));
  return f.get();
}

std::string error_of(const std::string& name, const std::string& args) {
  auto r = run(name, args);
  return r.ok() ? "<ok>" : r.message();
}

}  // namespace

TEST(CommandTable, CountsNamesAndPlacement) {
  auto all = cmd::all();
  EXPECT_EQ(all.size(), 133u);
  size_t sync = 0, async = 0;
  for (const auto& e : all) (e.async ? async : sync)++;
  // kraken_book_history reads its logs on the blocking pool, so it runs as a task; cb_order
  // reads the order history; the one-order reads of Alpaca, Kraken and tastytrade and the
  // look-ups of a lost close go to their brokers.
  EXPECT_EQ(sync, 56u);
  EXPECT_EQ(async, 77u);
  for (const auto& e : all) EXPECT_EQ(cmd::find(e.name), &e) << e.name;
  EXPECT_EQ(cmd::find("Journal_all"), nullptr);
  EXPECT_EQ(cmd::find("journal_al"), nullptr);
  EXPECT_EQ(cmd::find(""), nullptr);
}

TEST(CommandTable, Refusals) {
  rt::start();
  // With AI switched off the AI commands refuse right after reading their arguments, so
  // the argument rules below are seen without a model server.
  lode::config::set_ai_enabled(false);
  struct Case {
    const char* name;
    const char* args;
    const char* want;
  } cases[] = {
      {"Journal_all", "{}", "Command Journal_all not found"},
      {"journal_set", R"({"trade_key":"x","note":"","tags":[],"edited":1})",
       "invalid args `tradeKey` for command `journal_set`: command journal_set missing required key tradeKey"},
      {"journal_set", R"({"tradeKey":null,"note":"","tags":[],"edited":1})",
       "invalid args `tradeKey` for command `journal_set`: invalid type: null, expected a string"},
      // A quantity is read as a number; whether it is a whole one is the command's own check.
      {"rithmic_place_order", R"({"symbol":"ES","side":"buy","qty":"1","orderType":"market"})",
       "invalid args `qty` for command `rithmic_place_order`: invalid type: string \"1\", expected f64"},
      // The order's own tag may be left out, never given as anything but text.
      {"rithmic_place_order", R"({"symbol":"ES","side":"buy","qty":1,"orderType":"market","userTag":7})",
       "invalid args `userTag` for command `rithmic_place_order`: invalid type: integer `7`, expected a string"},
      {"run_backtest", R"({"symbol":"ES","years":-1,"back":1,"tfMin":1,"params":null})",
       "invalid args `years` for command `run_backtest`: invalid value: integer `-1`, expected u32"},
      // "any JSON value" takes null; only a missing key is refused.
      // A null `params` is a value: the command runs and stops at the missing market-data key.
      {"run_backtest", R"({"symbol":"ES","years":1,"back":1,"tfMin":1,"params":null})", "DATABENTO_API_KEY not set"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":1,"tfMin":1})",
       "invalid args `params` for command `run_backtest`: command run_backtest missing required key params"},
      // Extra keys are ignored; optional keys may be missing or null.
      {"run_analysis", R"({"contract":"ES","context":"c","app":{"x":1}})", "Local AI is off"},
      {"run_analysis", R"({"contract":"ES","context":"c","kind":null})", "Local AI is off"},
      {"load_history", R"({"symbol":"ES","days":"2"})",
       "invalid args `days` for command `load_history`: invalid type: string \"2\", expected u32"},
      {"run_analysis", R"({"contract":"ES","context":"c"})", "Local AI is off"},
      {"journal_import", R"({"rows":[{"trade_key":"a","note":"","tags":[]}]})",
       "invalid args `rows` for command `journal_import`: missing field `edited`"},
      {"journal_import", R"({"rows":[{"trade_key":"a","note":"","tags":[1],"edited":1}]})",
       "invalid args `rows` for command `journal_import`: invalid type: integer `1`, expected a string"},
      {"save_snapshot", R"({"bytes":[137,80,78,256],"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid value: integer `256`, expected u8"},
      {"save_snapshot", R"({"bytes":[137,-1],"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid value: integer `-1`, expected u8"},
      // Any role text passes on to the model; a role that is no text does not.
      {"agent_chat", R"({"messages":[{"role":7,"content":"x"}]})",
       "invalid args `messages` for command `agent_chat`: invalid type: integer `7`, expected a string"},
      // Arguments are read in declaration order: the first failure wins.
      {"series_range", R"({"series":1,"symbol":2})",
       "invalid args `series` for command `series_range`: invalid type: integer `1`, expected a string"},
      // A value that is not an object has no members.
      {"journal_set", "[]",
       "invalid args `tradeKey` for command `journal_set`: command journal_set missing required key tradeKey"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name, c.args), c.want) << c.name << " " << c.args;
  lode::config::set_ai_enabled(true);
}

TEST(CommandTable, BytesPayloadRefused) {
  std::promise<Result<Json>> p;
  cmd::Request req{"save_snapshot", "", true};
  ASSERT_TRUE(cmd::handle(cmd::Ctx{}, req, [&](Result<Json> r) { p.set_value(std::move(r)); }));
  EXPECT_EQ(
      p.get_future().get().message(),
      "invalid args `bytes` for command `save_snapshot`: command save_snapshot expected a value for key bytes but "
      "the IPC call used a bytes payload");
}

TEST(CommandTable, RecordsInArrayFormBecomeObjects) {
  const cmd::Entry* e = cmd::find("journal_import");
  auto args = cmd::read_args(*e, cmd::Request{"journal_import", R"({"rows":[["k","n",["t"],5]]})"});
  ASSERT_TRUE(args.ok()) << args.message();
  EXPECT_EQ(args->json(0).dump(), R"([{"trade_key":"k","note":"n","tags":["t"],"edited":5}])");
  auto bad = cmd::read_args(*e, cmd::Request{"journal_import", R"({"rows":[["k","n",["t"]]]})"});
  EXPECT_EQ(
      bad.message(),
      "invalid args `rows` for command `journal_import`: invalid length 3, expected struct JournalRow with 4 elements");
}

TEST(CommandTable, UniverseTakesTheObjectAndThePairForm) {
  const cmd::Entry* e = cmd::find("load_events");
  ASSERT_NE(e, nullptr);
  auto args = cmd::read_args(
      *e, cmd::Request{"load_events", R"({"universe":[["CL","Crude Oil"],{"name":"Apple","symbol":"AAPL"}]})"});
  ASSERT_TRUE(args.ok()) << args.message();
  EXPECT_EQ(args->json(0).dump(), R"([{"symbol":"CL","name":"Crude Oil"},{"name":"Apple","symbol":"AAPL"}])");
  struct Row {
    const char* args;
    const char* want;
  };
  const Row bad[] = {
      {R"({"universe":[["CL"]]})", "invalid length 1, expected struct UniverseItem with 2 elements"},
      {R"({"universe":[["CL","Crude","x"]]})", "invalid length 3, expected struct UniverseItem with 2 elements"},
      {R"({"universe":[[1,"Crude"]]})", "invalid type: integer `1`, expected a string"},
      {R"({"universe":[{"symbol":"CL"}]})", "missing field `name`"},
  };
  for (const auto& r : bad)
    EXPECT_EQ(cmd::read_args(*e, cmd::Request{"load_events", r.args}).message(),
              std::string("invalid args `universe` for command `load_events`: ") + r.want)
        << r.args;
}

TEST(CommandTable, ByteListReadStraightIntoBytes) {
  const cmd::Entry* e = cmd::find("save_snapshot");
  ASSERT_NE(e, nullptr);
  auto args = cmd::read_args(*e, cmd::Request{"save_snapshot", R"({"name":"a","bytes":[ 137 ,80,78,71,0,255]})"});
  ASSERT_TRUE(args.ok()) << args.message();
  EXPECT_EQ(args->bytes(0), (std::vector<std::uint8_t>{137, 80, 78, 71, 0, 255}));
  EXPECT_EQ(args->str(1), "a");
}

namespace {
rt::awaitable<Result<Json>> slow_echo(cmd::Ctx, cmd::Args a) {
  co_await rt::sleep(std::chrono::milliseconds(a.i64(0)));
  co_return Json(a.i64(0));
}
constexpr cmd::Param kDelay[] = {{"delay", cmd::Type::I64}};

// A row is made from its function alone: one without code does not compile.
static_assert(!std::is_constructible_v<cmd::Entry, std::string_view, std::span<const cmd::Param>, std::nullptr_t>);
static_assert(!std::is_constructible_v<cmd::Entry, std::string_view, bool, std::span<const cmd::Param>, std::nullptr_t,
                                       std::nullptr_t>);
}  // namespace

TEST(CommandTable, AsyncAnswersInCompletionOrder) {
  rt::start();
  cmd::Entry e{"slow_echo", kDelay, &slow_echo};
  std::mutex mu;
  std::vector<std::int64_t> order;
  std::promise<void> both;
  auto respond = [&](Result<Json> r) {
    std::lock_guard lk(mu);
    order.push_back(r->get<std::int64_t>());
    if (order.size() == 2) both.set_value();
  };
  cmd::dispatch(e, {}, {"slow_echo", R"({"delay":300})"}, respond);
  cmd::dispatch(e, {}, {"slow_echo", R"({"delay":10})"}, respond);
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::int64_t>{10, 300}));
}

TEST(CommandTable, RawJsonAnswersAreCopiedAsTheyAre) {
  EXPECT_EQ(cmd::render(cmd::raw_json(R"([{"time":1,"open":2}])")), R"([{"time":1,"open":2}])");
  EXPECT_EQ(cmd::render(Json::array({1, "x", nullptr})), R"([1,"x",null])");
}

// The window bridge hands the arguments text over as it came: a malformed key there is
// refused with the "invalid args" text, on the synchronous and the asynchronous path alike.
TEST(CommandTable, MalformedArgumentKeysAreRefused) {
  rt::start();
  for (const char* args : {R"({"level":"info","message":"x","\ud800":1})", R"({"\udc00":1})", R"({"\ud800\u0041":1})",
                           "{\"\\n\xff\":1}", R"({"a":{"\udc00":[]}})"}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(
        error_of("log_event", args).starts_with("invalid args `level` for command `log_event`: invalid JSON: "));
    EXPECT_TRUE(
        error_of("latest_bar", args).starts_with("invalid args `symbol` for command `latest_bar`: invalid JSON: "));
  }
}
