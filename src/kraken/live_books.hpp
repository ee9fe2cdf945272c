#pragma once
// The live Kraken books: spot book sessions (at most 8, two pinned flagships) that record
// every pair the trader has charted, the background recorder that restarts them at
// start-up, and the charted perpetual's book stream with its matching spot book.
//
// Locks: SESSIONS before CHARTED, never the other way round; CHARTED, the spot book slot,
// the spot-feed slot and the book-stream slot are each taken alone.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lode::kraken {

bool is_charted(const std::string& pair);
// Starts the pair's session or touches the one that runs; pinned is never cleared.
void ensure_session(const std::string& pair, bool pinned);
// Sets CHARTED (spot pairs) or starts the perpetual's tasks.
void book_start(const std::string& product);
void book_stop();

// "PF_XBTUSD" -> "BTC/USD"; nothing without the PF_…USD form.
std::optional<std::string> spot_pair_of(const std::string& product);

// The WebSocket address of a base and path: wss:// anywhere, ws:// only to this machine.
Result<std::string> ws_url(const std::string& base, const std::string& path);

// The subscription texts sent to the spot and Futures feeds.
std::string spot_book_subscription(const std::string& pair);
std::string spot_trade_subscription(const std::string& pair);
std::string futures_book_subscription(const std::string& product);

namespace testing {
// Multiplies every reconnect wait (tests use a small factor).
void set_wait_scale(double scale);
// How often the Futures book stream pings (30 s; the venue wants one at least every 60 s).
void set_futures_ping_every(std::chrono::milliseconds every);
// The waits chosen after each ended attempt, unscaled, in order.
std::vector<std::chrono::milliseconds> waits();
// Every session stopped, CHARTED cleared, the feeds stopped: a fresh process's state.
void reset_books();
std::vector<std::string> session_pairs();
}  // namespace testing

}  // namespace lode::kraken
