#pragma once
// Which dated contract a chart or order symbol means: roots, explicit contracts, the
// front-month directory's answer, NQ's month for the equity-index roots that roll with it,
// and the process-wide cache of answers.
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/rti.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

// The text before the first "." (ES.v.0 -> ES; ESZ5 -> ESZ5).
std::string_view root_of(std::string_view symbol);
// A root holding an ASCII digit already names a contract: that root, else nothing.
std::optional<std::string> explicit_contract(std::string_view symbol);

// The contract in a ResponseFrontMonthContract: `trading_symbol`, else `symbol`; an empty
// chosen text is an error ("rithmic returned no front-month contract for {}: rp={}").
Result<std::string> contract_from_reply(const rti::ResponseFrontMonthContract& reply, std::string_view root);

// Roots on NQ's quarterly cycle (H/M/U/Z), which may take NQ's month when the directory
// does not know them. Other roots never borrow: a made-up month could be traded.
bool borrows_nq_month(std::string_view root);
// The month part of NQ's answer (every leading "NQ" removed); nothing when none is left.
std::optional<std::string> nq_month(std::string_view nq_contract);

// One directory request on a socket logged in on the ticker plant (10 s for the answer).
rt::awaitable<Result<std::string>> front_month(Ws ws, std::string symbol, std::string exchange);
// front_month, and for a root on NQ's cycle that the directory has "no data" for, the
// root with NQ's month (logged). Any other failure, or NQ's own, is given back unchanged.
rt::awaitable<Result<std::string>> front_month_with_borrow(Ws ws, std::string root, std::string exchange);

// FRONT_MONTH: root -> contract. The directory's answer carries no expiry, so an entry is
// good only until the next 22:00 UTC (CME's daily break) after it was stored, and is then
// asked for again; a roll is followed within a day.
namespace front_month_cache {
std::optional<std::string> get(std::string_view root);
void put(std::string_view root, std::string_view contract);
void clear();
}  // namespace front_month_cache

// The contract for a chart or order symbol: an explicit contract as it is, else the cached
// front month, else one directory request on a ticker-plant login of its own (logged out
// afterwards). Callers are serialised by RESOLVE_LOCK and look the cache up again once
// they hold it, so concurrent callers for one root make one login. Errors come back
// unchanged.
rt::awaitable<Result<std::string>> resolve_contract(Creds creds, std::string symbol);

// The ticker session's resolution on its own socket, without RESOLVE_LOCK: the contract
// (a fresh answer is logged and cached), or "no contract for {} on {}: {}" when the
// directory has none (final), or "front-month resolve failed for {}: {}".
rt::awaitable<Result<std::string>> ticker_contract(Ws ws, std::string symbol, std::string exchange);

// The first 22:00 UTC strictly after `t`.
UtcTime next_daily_break(UtcTime t);

}  // namespace lode::rithmic
