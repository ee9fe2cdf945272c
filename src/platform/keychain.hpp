#pragma once
// Generic passwords by service and account, kept by the desktop's Secret Service
// (gnome-keyring, KWallet) in its default collection. There is no plain-file fallback:
// without a reachable, unlocked Secret Service nothing is stored.
//
// Items carry only the attributes `service` and `account` and a label naming the
// account; the secret is never in a label, an attribute, a log record or an error text.
// Calls never prompt: a locked collection counts as unavailable instead of blocking the
// caller on an unlock dialog. Calls are serialised process-wide.
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/lane.hpp"
#include "core/result.hpp"

namespace lode::keychain {

enum class Outcome {
  Found,        // the secret, as UTF-8 text
  NoItem,       // the keychain answered and holds no such item
  Unreadable,   // an item exists but its secret cannot be read as text
  Unavailable,  // no Secret Service on the bus, a locked collection, or a D-Bus failure
};

struct ReadResult {
  Outcome outcome = Outcome::Unavailable;
  std::string secret;  // set only for Found
  std::string reason;  // why, for the other outcomes; never holds a secret
};

ReadResult read(std::string_view service, std::string_view account);
// Creates the item in the default collection or replaces its secret. The bytes are stored
// as given.
Status write(std::string_view service, std::string_view account, std::string_view secret);
// Deletes the item; true when one was deleted, false when there was none.
Result<bool> remove(std::string_view service, std::string_view account);

const char* outcome_name(Outcome o);

// ---- the keychain on an order's path ----

// The lane of keychain work for orders, cancels and closes: its own threads, so such a
// read never queues behind chart, news or AI work on the blocking pool.
rt::Lane& order_lane();
// "the keychain did not answer within {} s; nothing was sent"
std::string no_answer(std::chrono::milliseconds limit);

// Runs `fn` (keychain work) on the order lane; the error no_answer(limit) when it has not
// answered within `limit`, the order's own time limit. Kept work runs when its turn comes
// even after the order gave up waiting.
template <class F>
auto for_order(F fn, std::chrono::milliseconds limit, rt::Unwaited unwaited = rt::Unwaited::Skipped)
    -> rt::awaitable<Result<std::invoke_result_t<F>>> {
  auto op = rt::on_lane(order_lane(), std::move(fn), limit, unwaited);
  auto got = co_await std::move(op);
  if (!got) co_return err(no_answer(limit));
  co_return std::move(*got);
}

namespace testing {
// Makes every read answer Unavailable while writes still reach the keychain, to exercise
// callers' handling of a keychain that cannot be read.
void fail_reads(bool on);
// Makes every write fail, as a keychain that refuses to store would.
void fail_writes(bool on);
}  // namespace testing

}  // namespace lode::keychain
