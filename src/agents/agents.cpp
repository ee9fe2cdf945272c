/*
 * Runs a fixed chain of model calls about one instrument, and a separate desk chat that can go
 * through a local service. In the analysis, four analysts answer the same message, their reports
 * are joined into one block, a bull and a bear argue from that block, a trader decides from all of
 * it, and a risk manager judges the decision. Each step needs the text of the earlier ones, so the
 * calls run strictly in sequence and a failure discards what was gathered. The only state shared
 * between calls is constant prompt text.
 */
#include "agents/agents.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace lode::agents {

namespace {

// In seconds, and for the agent service only; a direct model call does not use it.
constexpr long kSidecarTimeoutSecs = 180;
// Closes the user message of all eight steps, so a reply passed on to later steps stays small. It
// starts with a blank line because the builders append it straight after their last field.
constexpr std::string_view kKeepShort = "\n\nKeep it to 3-4 sentences.";

// The prompts are matched to kAnalystRoles by index alone, so reordering either one would label a
// report with the wrong role. This profile is also the fallback of profile_for.
const DeskProfile kFutures{
    "Contract",
    {"You are the Fundamentals Analyst on a CME futures desk. Reason about supply/demand for this contract — "
     "inventories, production, OPEC or central-bank policy, COT positioning, the physical balance. State what the "
     "fundamental picture argues for. Be concrete; skip hedging filler.",
     "You are the Sentiment Analyst on a futures desk. Gauge market risk appetite and positioning around this "
     "contract — risk-on vs risk-off, crowding, fear/greed, flow. Say which way sentiment leans and why.",
     "You are the News/Macro Analyst on a futures desk. Using the recent headlines provided, interpret how current "
     "events and macro indicators bear on this contract. Tie specific events to likely price impact. Ignore noise.",
     "You are the Technical Analyst on a futures desk. From the price snapshot provided, read trend, momentum, and "
     "key support/resistance. State what the chart argues for, using MACD/RSI/structure language where it fits."}};

const DeskProfile kFx{
    "Pair",
    {"You are the Fundamentals Analyst on an FX desk. Reason about this pair — the rate differential and "
     "central-bank paths on both legs, growth and inflation prints, terms of trade, and current-account or fiscal "
     "pressure. State what the fundamental picture argues for. Be concrete; skip hedging filler.",
     "You are the Sentiment Analyst on an FX desk. Gauge positioning in this pair — speculative positioning, carry "
     "appetite, risk-on vs risk-off, and safe-haven flow. Say which way sentiment leans and why.",
     "You are the News/Macro Analyst on an FX desk. Using the recent headlines provided, interpret how central-bank "
     "communication, data releases, and geopolitics bear on this pair. Tie specific events to likely price impact. "
     "Ignore noise.",
     "You are the Technical Analyst on an FX desk. From the price snapshot provided, read trend, momentum, and key "
     "support/resistance. State what the chart argues for."}};

const DeskProfile kCrypto{
    "Market",
    {"You are the Fundamentals Analyst on a crypto desk. Reason about this asset's drivers — network activity and "
     "fees, supply schedule and unlocks, exchange balances and flows, funding rates and open interest, and the "
     "regulatory backdrop. State what the fundamental picture argues for. Be concrete; skip hedging filler.",
     "You are the Sentiment Analyst on a crypto desk. Gauge positioning around this asset — funding, leverage and "
     "crowding, liquidation risk, fear/greed, and correlation to the broader risk tape. Say which way sentiment "
     "leans and why.",
     "You are the News/Macro Analyst on a crypto desk. Using the recent headlines provided, interpret how current "
     "events, regulation, and macro liquidity bear on this asset. Tie specific events to likely price impact. "
     "Ignore noise.",
     "You are the Technical Analyst on a crypto desk. From the price snapshot provided, read trend, momentum, and "
     "key support/resistance, remembering this market trades continuously. State what the chart argues for."}};

const DeskProfile kEquity{
    "Symbol",
    {"You are the Fundamentals Analyst on an equity desk. Reason about this company's business — revenue growth, "
     "margins, earnings and guidance, competitive position, balance sheet, and valuation against peers. State what "
     "the fundamental picture argues for. Be concrete; skip hedging filler.",
     "You are the Sentiment Analyst on an equity desk. Gauge positioning in this stock — institutional flow, short "
     "interest, options skew, analyst revisions, retail attention, and where it sits in the broader "
     "risk-on/risk-off tape. Say which way sentiment leans and why.",
     "You are the News Analyst on an equity desk. Using the recent headlines provided, interpret how "
     "company-specific events and the macro backdrop bear on this stock. Separate company news from sector and "
     "market-wide moves, and tie specific events to likely price impact. Ignore noise.",
     "You are the Technical Analyst on an equity desk. From the price snapshot provided, read trend, momentum, and "
     "key support/resistance. State what the chart argues for, using MACD/RSI/structure language where it fits."}};

// One chat step: the reply trimmed of surrounding white space.
rt::awaitable<Result<std::string>> step(std::string_view prompt, std::string user) {
  // The prompt is copied into an owned string, so the chat call does not depend on the caller's
  // view.
  auto op = llm::chat(std::string(prompt), std::move(user));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return text::trim(*r);
}

}  // namespace

const std::string_view kBullPrompt =
    "You are the Bullish Researcher. Given the analyst reports, build the strongest evidence-based case to be LONG "
    "this instrument. Engage the bearish risks honestly, then argue the upside.";
const std::string_view kBearPrompt =
    "You are the Bearish Researcher. Given the analyst reports, build the strongest evidence-based case to be SHORT "
    "or to avoid this instrument. Engage the bullish points honestly, then argue the downside.";
const std::string_view kTraderPrompt =
    "You are the Trader. Weigh the analyst reports and the bull/bear debate, then commit to a call: direction (LONG "
    "/ SHORT / FLAT), conviction (low/medium/high), rough timing, and a one-line rationale. Decide — do not sit on "
    "the fence unless the evidence is genuinely balanced.";
const std::string_view kRiskPrompt =
    "You are the Risk Manager. Given the proposed trade, approve or flag it. Name the single biggest risk to the "
    "position and give a sizing/stop note. Be the adult in the room.";

// An empty optional compares unequal to every text, so it falls through to the futures desk
// without a check of its own. So does "FX", as the match is case-sensitive. The reference is to a
// constant with static lifetime, so analyze can hold it across its suspensions.
const DeskProfile& profile_for(const std::optional<std::string>& kind) {
  if (kind == "fx") return kFx;
  if (kind == "crypto") return kCrypto;
  if (kind == "equity") return kEquity;
  return kFutures;
}

Json to_json(const Analysis& a) {
  // Starting from an explicit array makes an analysis without takes render as [] rather than null.
  Json takes = Json::array();
  for (const auto& t : a.analysts) takes.push_back(Json{{"role", t.role}, {"text", t.text}});
  return Json{{"contract", a.contract}, {"analysts", std::move(takes)}, {"bull", a.bull},
              {"bear", a.bear},         {"decision", a.decision},       {"risk", a.risk}};
}

std::string analyst_message(std::string_view label, std::string_view contract, std::string_view context) {
  return fmt::format("{}: {}\n\nDesk context:\n{}\n\nGive your read.{}", label, contract, context, kKeepShort);
}

// Joins the takes in their given order, each under its role in brackets. Takes A/x and B/y give
// "[A]\nx\n\n[B]\ny".
std::string report_block(const std::vector<AgentTake>& takes) {
  std::string out;
  for (const auto& t : takes) {
    // Testing the output for emptiness is enough to find the first take: even one with no role and
    // no text adds "[]" and a newline.
    if (!out.empty()) out += "\n\n";
    out += fmt::format("[{}]\n{}", t.role, t.text);
  }
  return out;
}

// Bull and bear receive this same text; only the prompt sent with it sets them apart.
std::string researcher_message(std::string_view label, std::string_view contract, std::string_view reports) {
  return fmt::format("{}: {}\n\nAnalyst reports:\n{}{}", label, contract, reports, kKeepShort);
}

std::string trader_message(std::string_view label, std::string_view contract, std::string_view reports,
                           std::string_view bull, std::string_view bear) {
  return fmt::format("{}: {}\n\nAnalyst reports:\n{}\n\nBull case:\n{}\n\nBear case:\n{}{}", label, contract, reports,
                     bull, bear, kKeepShort);
}

// The risk step gets the trader's decision alone, without the reports or the debate, so anything
// it should weigh must be in that decision.
std::string risk_message(std::string_view label, std::string_view contract, std::string_view decision) {
  return fmt::format("{}: {}\n\nProposed trade:\n{}{}", label, contract, decision, kKeepShort);
}

// The texts are taken by value because a coroutine keeps its parameters in its frame: the views
// built from them stay valid while a chat is awaited.
rt::awaitable<Result<Analysis>> analyze(std::string contract, std::string context, std::optional<std::string> kind) {
  const DeskProfile& p = profile_for(kind);
  Analysis a;
  a.contract = contract;
  const std::string ask = analyst_message(p.label, contract, context);
  // Roles and prompts are both arrays of four, so one index serves both. The analysts do not see
  // each other's answers, as each gets the same question.
  for (std::size_t i = 0; i < kAnalystRoles.size(); ++i) {
    auto r = co_await step(p.prompts[i], ask);
    if (!r) co_return r.error();
    a.analysts.push_back({std::string(kAnalystRoles[i]), std::move(*r)});
  }
  // Built only once all four takes are in, then reused unchanged by the researchers and the
  // trader.
  const std::string reports = report_block(a.analysts);
  const std::string debate = researcher_message(p.label, contract, reports);
  auto bull = co_await step(kBullPrompt, debate);
  if (!bull) co_return bull.error();
  a.bull = std::move(*bull);
  // The bear is sent the debate text made before the bull answered, so it argues from the reports
  // and not against the bull's actual reply.
  auto bear = co_await step(kBearPrompt, debate);
  if (!bear) co_return bear.error();
  a.bear = std::move(*bear);
  // The trader is the first step to see both cases, so both must already be stored in the result.
  auto decision = co_await step(kTraderPrompt, trader_message(p.label, contract, reports, a.bull, a.bear));
  if (!decision) co_return decision.error();
  a.decision = std::move(*decision);
  auto risk = co_await step(kRiskPrompt, risk_message(p.label, contract, a.decision));
  if (!risk) co_return risk.error();
  a.risk = std::move(*risk);
  // Reached only when all eight steps succeeded, so a caller never gets a partly filled analysis.
  co_return a;
}

rt::awaitable<Result<std::string>> sidecar_chat(std::string base, std::vector<llm::ChatMessage> messages) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // No authorisation of any kind: the model key never goes to this service.
  net::Request req = net::post(base + "/chat");
  // The reply size is capped with the same limit constant the model client exposes, and the long
  // time-out leaves room for a slow answer.
  req.json(Json{{"messages", llm::to_json(messages)}}).timeout_secs(kSidecarTimeoutSecs).body_cap(llm::kMaxReplyBytes);
  net::answers_when_done(req);
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  // A non-success status is reported by its code alone; the body is not looked at.
  if (!resp->success()) co_return err(net::status_error(resp->status));
  auto doc = resp->json();
  if (!doc) co_return doc.error();
  // A body that is not JSON returns the parser's error above. Valid JSON of the wrong shape, such
  // as a list, {} or {"reply": 5}, gets one common text here and below.
  if (!doc->is_object()) co_return err("agent sidecar returned no reply");
  auto reply = doc->find("reply");
  if (reply == doc->end() || !reply->is_string()) co_return err("agent sidecar returned no reply");
  co_return reply->get<std::string>();
}

rt::awaitable<Result<std::string>> desk_chat(std::vector<llm::ChatMessage> messages) {
  // Read on every call: the service may be started or stopped while the program runs.
  if (auto base = config::env_text("LODESTONE_AGENT_URL"); base && !base->empty()) {
    // The messages are copied into this call, not moved, because the direct call below needs them
    // again if the service fails.
    auto r = co_await sidecar_chat(*base, messages);
    // Only success returns here. Any failure, whether of transport, status or reply shape, is
    // logged and falls through to the model.
    if (r) co_return r;
    log::warn("app_lib", "agent sidecar failed ({}); using the model directly", r.message());
  }
  auto op = llm::complete(std::move(messages));
  co_return co_await std::move(op);
}

}  // namespace lode::agents
