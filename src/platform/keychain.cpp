/*
 * Reads, stores and deletes secrets through libsecret's blocking calls. Each of the three takes
 * `g_mu`, opens the service, builds the lookup attributes and talks to the keychain, turning
 * libsecret's errors into text through `take_message`. Owned objects sit in smart pointers; the
 * item list in `read` is the exception and must be freed by hand on the way out. Order work runs
 * on `order_lane`, so a slow keychain holds up that lane's thread and not the waiting coroutine.
 */
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace lode::keychain {

namespace {

std::mutex g_mu;  // one keychain conversation at a time
std::atomic<bool> g_fail_reads{false};
std::atomic<bool> g_fail_writes{false};

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    // Zeroing leaves the attribute after `account` without a name, which is how libsecret finds
    // the end of the list.
    SecretSchema x{};
    // With no flag set, libsecret matches on this name as well as the attributes, so a new name
    // would hide items already stored.
    x.name = "com.lodestone.desktop.Password";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using AttrsPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string take_message(GError* e, std::string_view what) {
  // Takes ownership of `e`, which may be null; the text is copied into the result before `hold`
  // frees it.
  std::unique_ptr<GError, GErrorFree> hold(e);
  return fmt::format("{}: {}", what, e ? e->message : "unknown failure");
}

// The session's Secret Service with an open transfer session, or why there is none.
Result<ServicePtr> service() {
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (s == nullptr) return err(take_message(e, "keychain unavailable"));
  if (e) g_error_free(e);
  return ServicePtr(s);
}

AttrsPtr attributes(std::string_view service, std::string_view account) {
  // A string_view need not end in NUL, which the C call requires. The table keeps its own copies,
  // so these may die here.
  std::string s(service), a(account);
  return AttrsPtr(secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Found: return "found";
    case Outcome::NoItem: return "no item";
    case Outcome::Unreadable: return "unreadable item";
    default: return "keychain unavailable or locked";
  }
}

ReadResult read(std::string_view service_name, std::string_view account) {
  std::lock_guard lk(g_mu);
  if (g_fail_reads.load()) return {Outcome::Unavailable, {}, "keychain unavailable: reads switched off"};
  auto svc = service();
  if (!svc) return {Outcome::Unavailable, {}, svc.message()};
  auto attrs = attributes(service_name, account);

  // No SECRET_SEARCH_UNLOCK: an unlock prompt would block the caller indefinitely.
  GError* e = nullptr;
  GList* items = secret_service_search_sync(
      svc->get(), schema(), attrs.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &e);
  if (e) {
    free_items(items);
    return {Outcome::Unavailable, {}, take_message(e, "keychain unavailable")};
  }
  if (items == nullptr) return {Outcome::NoItem, {}, "no such item"};

  SecretItem* chosen = nullptr;
  // The search asked for all matches, so a locked item is passed over in favour of a later
  // unlocked one. When every match is locked the answer is Unavailable, not NoItem, because the
  // item does exist.
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!secret_item_get_locked(item)) {
      chosen = item;
      break;
    }
  }
  if (chosen == nullptr) {
    free_items(items);
    return {Outcome::Unavailable, {}, "keychain is locked"};
  }

  // The getter returns a reference of its own, so `value` stays valid after the list is freed. It
  // is null when the search brought no secret along; one explicit load follows.
  ValuePtr value(secret_item_get_secret(chosen));
  if (!value) {
    if (!secret_item_load_secret_sync(chosen, nullptr, &e)) {
      free_items(items);
      return {Outcome::Unavailable, {}, take_message(e, "keychain unavailable")};
    }
    value.reset(secret_item_get_secret(chosen));
  }
  free_items(items);
  if (!value) return {Outcome::Unreadable, {}, "item has no secret"};

  gsize len = 0;
  const gchar* data = secret_value_get(value.get(), &len);
  // The validation also rejects NUL bytes, so a Found secret has none inside it.
  if (data == nullptr || !g_utf8_validate_len(data, len, nullptr))
    return {Outcome::Unreadable, {}, "item's secret is not UTF-8 text"};
  return {Outcome::Found, std::string(data, len), {}};
}

Status write(std::string_view service_name, std::string_view account, std::string_view secret) {
  std::lock_guard lk(g_mu);
  if (g_fail_writes.load()) return err("keychain write failed: writes switched off");
  auto svc = service();
  if (!svc) return err(svc.message());

  // Checked first so that storing never turns into an unlock or create-keyring prompt.
  GError* e = nullptr;
  CollectionPtr col(
      secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e));
  if (e) return err(take_message(e, "keychain unavailable"));
  // Neither an error nor a collection means that no keyring is set as the default.
  if (!col) return err("keychain unavailable: no default keyring");
  if (secret_collection_get_locked(col.get())) return err("keychain is locked");
  // The path belongs to the proxy, so `col` must outlive the store call.
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(col.get()));

  auto attrs = attributes(service_name, account);
  std::string label = fmt::format("lodestone: {}", account);
  // The length is passed explicitly, so nothing is cut at a NUL. A secret that is not UTF-8 is
  // accepted here but comes back from `read` as Unreadable.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  if (!secret_service_store_sync(svc->get(), schema(), attrs.get(), path, label.c_str(), value.get(), nullptr, &e))
    return err(take_message(e, "keychain write failed"));
  return {};
}

Result<bool> remove(std::string_view service_name, std::string_view account) {
  std::lock_guard lk(g_mu);
  auto svc = service();
  if (!svc) return err(svc.message());
  auto attrs = attributes(service_name, account);
  GError* e = nullptr;
  gboolean removed = secret_service_clear_sync(svc->get(), schema(), attrs.get(), nullptr, &e);
  // FALSE can mean nothing removed or a failure, so the error is tested before the result is used.
  if (e) return err(take_message(e, "keychain remove failed"));
  return removed != FALSE;
}

rt::Lane& order_lane() {
  // One thread: keychain calls take their turn one at a time anyway.
  static auto& lane = *new rt::Lane("order keychain", 1, 64);
  return lane;
}

std::string no_answer(std::chrono::milliseconds limit) {
  // Dividing as double keeps fractions: 1500 ms reads "1.5 s" and 2000 ms reads "2 s".
  const double secs = static_cast<double>(limit.count()) / 1000.0;
  return fmt::format("the keychain did not answer within {:g} s; nothing was sent", secs);
}

namespace testing {
void fail_reads(bool on) { g_fail_reads.store(on); }
void fail_writes(bool on) { g_fail_writes.store(on); }
}  // namespace testing

}  // namespace lode::keychain
