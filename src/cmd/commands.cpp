/*
 * Runs one table entry for one request and turns the result into answer text. dispatch follows the
 * entry's async flag, either spawning a task or reading the arguments and calling the function
 * before it returns, and both ways end in the same masking responder. An exception from the
 * command's function becomes an error result.
 */
#include "cmd/commands.hpp"

#include <fmt/format.h>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace lode::cmd {

namespace {

Result<Json> run_sync(const Entry& e, Ctx& ctx, Args& args) {
  try {
    return e.sync_fn(ctx, args);
  } catch (const std::exception& ex) {
    return err(ex.what());
  }
}

// The entry is held by pointer while the task is suspended, so it must outlive the task.
rt::awaitable<void> run_async(const Entry* e, Ctx ctx, Request req, Responder respond) {
  Result<Json> out = err("");
  try {
    auto args = read_args(*e, req);
    req.args.clear();
    // clear keeps the capacity; this asks for it back before the command starts.
    req.args.shrink_to_fit();
    if (!args) {
      out = args.error();
    } else {
      out = co_await e->async_fn(ctx, std::move(args.value()));
    }
  } catch (const std::exception& ex) {
    out = err(ex.what());
  }
  respond(std::move(out));
}

}  // namespace

// The name is outside text of any length: only its start is quoted back.
std::string not_found(std::string_view name) { return fmt::format("Command {} not found", text::clip(name)); }

namespace {
constexpr std::uint8_t kRawJsonSubtype = 0x4A;
}

// The text must be complete JSON without line feeds, since render_to copies it unchecked and the
// headless driver writes one line per answer.
Json raw_json(std::string text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

void render_to(std::string& out, const Json& value) {
  if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype) {
    const auto& b = value.get_binary();
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return;
  }
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string render(const Json& value) {
  std::string out;
  render_to(out, value);
  return out;
}

void dispatch(const Entry& e, Ctx ctx, Request req, Responder answer) {
  // A service's error text may echo the request it refused: never a configured key.
  Responder respond = [answer = std::move(answer)](Result<Json> r) {
    if (!r.ok()) r = err(secrets::mask(r.message()));
    answer(std::move(r));
  };
  if (e.async) {
    rt::spawn(run_async(&e, ctx, std::move(req), std::move(respond)));
    return;
  }
  auto args = read_args(e, req);
  if (!args) {
    respond(args.error());
    return;
  }
  respond(run_sync(e, ctx, args.value()));
}

}  // namespace lode::cmd
