/*
 * Binds two command names to the coroutines that answer them. Each row joins a field table, which
 * maps arguments onto a struct, with a handler that awaits the news call and returns its error or
 * the events as JSON.
 */
#include "news/commands.hpp"

#include "news/event_store.hpp"
#include "news/sweep.hpp"
#include "platform/folders.hpp"

namespace lode::news {

namespace {

using cmd::Json;

struct LoadEvents {
  std::optional<Json> universe;
};
constexpr auto kLoadEvents = cmd::fields(cmd::opt("universe", &LoadEvents::universe, cmd::Type::Universe));

struct CompanyNews {
  std::string query;
  std::optional<std::string> tag;
};
constexpr auto kCompanyNews = cmd::fields(cmd::field("query", &CompanyNews::query), cmd::opt("tag", &CompanyNews::tag));

Json answer(const std::vector<MarketEvent>& events) { return to_json(events); }

rt::awaitable<Result<Json>> cmd_load_events(cmd::Ctx, LoadEvents args) {
  // The table has checked each element's shape already.
  std::vector<SymRef> universe;
  // An omitted universe and an empty list both reach load_events as an empty vector, so it cannot
  // tell them apart.
  if (args.universe)
    for (const auto& e : *args.universe)
      universe.push_back({e.at("symbol").get<std::string>(), e.at("name").get<std::string>()});
  const std::filesystem::path archive = folders::app_data() / event_store::kFileName;
  auto sweeping = load_events(archive, std::move(universe));
  auto events = co_await std::move(sweeping);
  if (!events) co_return events.error();
  co_return answer(*events);
}

rt::awaitable<Result<Json>> cmd_company_news(cmd::Ctx, CompanyNews args) {
  // Both members are moved from here, so args must not be read afterwards.
  auto asking = company_news(std::move(args.query), std::move(args.tag));
  auto events = co_await std::move(asking);
  if (!events) co_return events.error();
  co_return answer(*events);
}

// Static storage keeps the rows alive after commands() returns.
constexpr cmd::Entry kRows[] = {
    cmd::async_row<kLoadEvents, &cmd_load_events>("load_events"),
    cmd::async_row<kCompanyNews, &cmd_company_news>("company_news"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::news
