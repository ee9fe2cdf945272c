/*
 * Turns interface commands into calls on the relay client and shapes the answers as JSON. Commands
 * that reach the relay check any arguments first, then load the key, then send one request; the
 * first step that fails ends the command with its error. An HTTP status below 500 is data and not
 * an error, so a 401 comes back as {"status": 401}.
 */
#include "relay/commands.hpp"

#include <string>

#include "relay/relay.hpp"

namespace lode::relay {

namespace {

struct KeyArgs {
  std::string key;
};
constexpr auto kKey = cmd::fields(cmd::field("key", &KeyArgs::key));

struct SyncArgs {
  // Raw Json, so its shape is judged by check_orders, which can name the order and the field at
  // fault.
  Json orders;
};
constexpr auto kSync = cmd::fields(cmd::field("orders", &SyncArgs::orders));

struct AckArgs {
  Json id;
};
constexpr auto kAck = cmd::fields(cmd::field("id", &AckArgs::id));

rt::awaitable<Result<std::string>> key_async() {
  // A keychain call can stall, so it goes through rt::blocking and is awaited.
  auto fn = []() { return load_key(); };
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

Json status_of(long status) { return Json{{"status", status}}; }

rt::awaitable<Result<Json>> cmd_set_relay_key(cmd::Ctx, KeyArgs a) {
  // The closure owns the key: set_key takes a view, which must stay valid while the blocking call
  // runs.
  auto fn = [key = std::move(a.key)]() { return set_key(key); };
  auto op = rt::blocking(std::move(fn));
  auto s = co_await std::move(op);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

rt::awaitable<Result<Json>> cmd_relay_key_present(cmd::Ctx, cmd::NoArgs) {
  auto op = key_async();
  auto key = co_await std::move(op);
  // A keychain that cannot be asked also answers false, and the key itself is never part of the
  // answer.
  co_return Json(key.ok());
}

rt::awaitable<Result<Json>> cmd_relay_sync(cmd::Ctx, SyncArgs a) {
  // Checked before the keychain is read, so a bad list is reported even when no key is saved.
  auto orders = check_orders(a.orders);
  if (!orders) co_return orders.error();
  auto kop = key_async();
  auto key = co_await std::move(kop);
  if (!key) co_return key.error();
  Json body{{"orders", std::move(orders).value()}};
  auto op = request(std::move(key).value(), "POST", "/sync", body.dump());
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  co_return status_of(res->status);
}

rt::awaitable<Result<Json>> cmd_relay_state(cmd::Ctx, cmd::NoArgs) {
  auto kop = key_async();
  auto key = co_await std::move(kop);
  if (!key) co_return key.error();
  auto op = request(std::move(key).value(), "GET", "/state", "");
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  Json out = status_of(res->status);
  std::optional<Json> fills;
  // Only a 2xx body is read for fills. Otherwise, or without a usable list, fills is null, while a
  // relay with nothing to report gives [].
  if (res->status >= 200 && res->status < 300) fills = read_fills(res->body);
  out["fills"] = fills ? std::move(*fills) : Json(nullptr);
  co_return out;
}

rt::awaitable<Result<Json>> cmd_relay_ack(cmd::Ctx, AckArgs a) {
  // Must come first: it guarantees that get<std::string>() below meets a string and that the path
  // has a non-empty last segment.
  if (!valid_id(a.id)) co_return err("invalid fill id");
  auto kop = key_async();
  auto key = co_await std::move(kop);
  if (!key) co_return key.error();
  auto op = request(std::move(key).value(), "DELETE", "/fills/" + encode_id(a.id.get<std::string>()), "");
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  co_return status_of(res->status);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kKey, &cmd_set_relay_key>("set_relay_key"),
    cmd::async_row<cmd::kNoArgs, &cmd_relay_key_present>("relay_key_present"),
    cmd::async_row<kSync, &cmd_relay_sync>("relay_sync"),
    cmd::async_row<cmd::kNoArgs, &cmd_relay_state>("relay_state"),
    cmd::async_row<kAck, &cmd_relay_ack>("relay_ack"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::relay
