/*
 * Finds the contract name to use for a symbol, such as ESZ5 for ES. Symbols that explicit_contract
 * accepts are returned without a lookup; for others the cache is asked first and then the gateway.
 * resolve_contract logs in for its lookup, while ticker_contract uses a socket that is already
 * open; both share the cache and the borrowing from NQ. Successes are kept until the next 22:00
 * UTC; failures are not kept, so the next call asks again.
 */
#include "rithmic/contract.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <mutex>

#include "core/log.hpp"

namespace lode::rithmic {

// "ES.CME" gives "ES"; without a dot the whole symbol is the root. The result is a view into the
// argument and must not outlive it.
std::string_view root_of(std::string_view symbol) {
  auto dot = symbol.find('.');
  return dot == std::string_view::npos ? symbol : symbol.substr(0, dot);
}

std::optional<std::string> explicit_contract(std::string_view symbol) {
  std::string_view root = root_of(symbol);
  for (char c : root)
    if (c >= '0' && c <= '9') return std::string(root);
  return std::nullopt;
}

Result<std::string> contract_from_reply(const rti::ResponseFrontMonthContract& reply, std::string_view root) {
  const std::string* chosen = reply.has_trading_symbol() ? &reply.trading_symbol()
                              : reply.has_symbol()       ? &reply.symbol()
                                                         : nullptr;
  // The wording matters: ticker_contract searches for "no front-month contract", and
  // front_month_with_borrow for a "no data" that may stand among the quoted reply codes.
  if (!chosen || chosen->empty())
    return err(
        fmt::format("rithmic returned no front-month contract for {}: rp={}", root, rti::quote_list(reply.rp_code())));
  return *chosen;
}

bool borrows_nq_month(std::string_view root) {
  static constexpr std::array<std::string_view, 6> kRoots{"ES", "MES", "MNQ", "RTY", "M2K", "EMD"};
  for (auto r : kRoots)
    if (r == root) return true;
  return false;
}

// Leaves the month and year: NQZ5 gives Z5. A bare NQ gives nullopt, so a borrowed contract is
// never just a root.
std::optional<std::string> nq_month(std::string_view nq_contract) {
  while (nq_contract.starts_with("NQ")) nq_contract.remove_prefix(2);
  if (nq_contract.empty()) return std::nullopt;
  return std::string(nq_contract);
}

rt::awaitable<Result<std::string>> front_month(Ws ws, std::string symbol, std::string exchange) {
  rti::RequestFrontMonthContract req;
  req.set_symbol(symbol);
  req.set_exchange(exchange);
  req.set_need_updates(false);
  req.set_template_id(rti::kRequestFrontMonthContract);
  if (Status s = co_await ws->send_binary(rti::encode(req)); !s) co_return s.error();
  // Counted from after the send, so a slow send does not shorten the wait for the reply.
  auto deadline = std::chrono::steady_clock::now() + timing().front_month;
  auto frame = co_await await_template(ws, deadline, fmt::format("the front month for {}", symbol),
                                       rti::kResponseFrontMonthContract);
  if (!frame) co_return frame.error();
  auto reply = rti::decode<rti::ResponseFrontMonthContract>(*frame);
  if (!reply) co_return reply.error();
  co_return contract_from_reply(*reply, symbol);
}

rt::awaitable<Result<std::string>> front_month_with_borrow(Ws ws, std::string root, std::string exchange) {
  auto first = co_await front_month(ws, root, exchange);
  // Borrowing is tried only after "no data" for a listed root; other failures are returned as they
  // are.
  if (first || first.message().find("no data") == std::string::npos || !borrows_nq_month(root)) co_return first;
  auto nq = co_await front_month(ws, "NQ", exchange);
  // The first error is returned, so the caller reads about its own root and not about NQ.
  if (!nq) co_return first;
  auto month = nq_month(*nq);
  if (!month) co_return first;
  log::info("rithmic", "front-month directory has no {}; borrowing {} from NQ", root, *month);
  // With root ES and month Z5 the result is ESZ5.
  co_return root + *month;
}

namespace {
rt::AsyncMutex& resolve_lock() {  // RESOLVE_LOCK
  // Never destroyed: a worker still running at exit may use it.
  static auto& m = *new rt::AsyncMutex();
  return m;
}
}  // namespace

rt::awaitable<Result<std::string>> resolve_contract(Creds creds, std::string symbol) {
  const std::string root(root_of(symbol));
  if (auto c = explicit_contract(root)) co_return *c;
  // Looked up before the lock, so a cached root does not queue behind another caller's login.
  if (auto c = front_month_cache::get(root)) co_return *c;
  auto guard = co_await resolve_lock().lock();
  // Asked again under the lock: whoever held it may have resolved this root meanwhile, which saves
  // a second login.
  if (auto c = front_month_cache::get(root)) co_return *c;
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto in = co_await login(std::move(*url), creds.system, creds.user, creds.password, rti::Plant::Ticker);
  if (!in) co_return in.error();
  auto result = co_await front_month_with_borrow(in->ws, root, "CME");
  // Done on success and failure alike, before the result is looked at.
  co_await logout(in->ws);
  if (result) front_month_cache::put(root, *result);
  co_return result;
}

rt::awaitable<Result<std::string>> ticker_contract(Ws ws, std::string symbol, std::string exchange) {
  const std::string root(root_of(symbol));
  if (auto c = explicit_contract(root)) co_return *c;
  if (auto c = front_month_cache::get(root)) co_return *c;
  // Runs without resolve_lock, since no login is needed here; if two callers look up the same
  // root, the later put replaces the earlier.
  auto result = co_await front_month_with_borrow(ws, root, exchange);
  if (result) {
    log::info("rithmic", "front month {} -> {}", root, *result);
    front_month_cache::put(root, *result);
    co_return result;
  }
  const std::string& why = result.message();
  // Chosen by message text, so these phrases must change together with the errors that contain
  // them.
  if (why.find("no front-month contract") != std::string::npos || why.find("no data") != std::string::npos)
    co_return err(fmt::format("no contract for {} on {}: {}", symbol, exchange, why));
  co_return err(fmt::format("front-month resolve failed for {}: {}", symbol, why));
}

UtcTime next_daily_break(UtcTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  UtcTime brk = day + hours(22);
  // Strictly later than t: 21:30 gives 22:00 the same day, and 22:00 exactly gives 22:00 the next
  // day.
  return brk > t ? brk : brk + days(1);
}

namespace front_month_cache {
namespace {
struct Entry {
  std::string contract;
  UtcTime until;
};
// Guards entries() and is held only for map work, never across a co_await.
std::mutex mu;
// Never destroyed, so late callers at exit still find it. std::less<> lets find take a string_view
// without building a string.
std::map<std::string, Entry, std::less<>>& entries() {
  static auto& m = *new std::map<std::string, Entry, std::less<>>();
  return m;
}
}  // namespace

std::optional<std::string> get(std::string_view root) {
  std::lock_guard lock(mu);
  auto& m = entries();
  auto it = m.find(root);
  if (it == m.end()) return std::nullopt;
  // An entry is already stale at the moment of until itself. Expired entries go when they are next
  // looked up; nothing sweeps them.
  if (clock::now() >= it->second.until) {
    m.erase(it);
    return std::nullopt;
  }
  // Returns a copy made while the lock is held, so a later put or clear cannot affect the caller.
  return it->second.contract;
}

void put(std::string_view root, std::string_view contract) {
  UtcTime until = next_daily_break(clock::now());
  std::lock_guard lock(mu);
  // Replaces an existing entry, so a fresh lookup also renews the expiry.
  entries().insert_or_assign(std::string(root), Entry{std::string(contract), until});
}

void clear() {
  std::lock_guard lock(mu);
  entries().clear();
}
}  // namespace front_month_cache

}  // namespace lode::rithmic
