#pragma once
// Generic passwords by service and account, kept by the desktop's Secret Service
// (gnome-keyring, KWallet) in its default collection. There is no plain-file fallback:
// without a reachable, unlocked Secret Service nothing is stored.
//
// Items carry only the attributes `service` and `account` and a label naming the
// account; the secret is never in a label, an attribute, a log record or an error text.
// Calls never prompt: a locked collection counts as unavailable instead of blocking the
// caller on an unlock dialog. Calls are serialised process-wide.
#include <string>
#include <string_view>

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

namespace testing {
// Makes every read answer Unavailable while writes still reach the keychain, to exercise
// callers' handling of a keychain that cannot be read.
void fail_reads(bool on);
// Makes every write fail, as a keychain that refuses to store would.
void fail_writes(bool on);
}  // namespace testing

}  // namespace lode::keychain
