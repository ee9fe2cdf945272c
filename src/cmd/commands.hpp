#pragma once
// Command machinery: rows, argument reading and checking, dispatch and the answer
// writers. The list of every command is the program's (app/commands.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "cmd/args.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode {
using Json = nlohmann::ordered_json;
class Shell;
}  // namespace lode

namespace lode::cmd {

// Supplied by the shell to every command, never read from the arguments.
struct Ctx {
  Shell* shell = nullptr;
};

using SyncFn = Result<Json> (*)(Ctx&, Args&);
using AsyncFn = rt::awaitable<Result<Json>> (*)(Ctx, Args);

// A command: its name, its parameters and the one function that runs it. A row is made
// only from a function, so a row without code does not compile (a null constant is
// ambiguous between the two, a null function refused in a constant table).
struct Entry {
  constexpr Entry(std::string_view n, std::span<const Param> p, SyncFn fn)
      : name(n), async(false), params(p), sync_fn(fn) {
    require(fn);
  }
  constexpr Entry(std::string_view n, std::span<const Param> p, AsyncFn fn)
      : name(n), async(true), params(p), async_fn(fn) {
    require(fn);
  }

  std::string_view name;
  bool async;
  std::span<const Param> params;
  SyncFn sync_fn = nullptr;    // set when !async
  AsyncFn async_fn = nullptr;  // set when async

 private:
  // In a constant table a null function is a null dereference, which does not compile. The
  // address is not compared with null there: built with the sanitizers (no null-pointer
  // check deletion) a function's address is not a known non-null constant.
  template <class Fn>
  static constexpr void require(Fn fn) {
    if (std::is_constant_evaluated()) {
      auto& called = *fn;
      (void)called;
    } else if (!fn) {
      throw std::invalid_argument("a command row needs its function");
    }
  }
};

// One request as the shell hands it over. The arguments stay as raw JSON text so that a
// large byte list is read straight into bytes, never into a JSON tree.
struct Request {
  std::string name;
  std::string args;            // JSON text of the argument value ("{}" when none)
  bool bytes_payload = false;  // the window sent raw bytes instead of JSON
};

// Answers exactly once: a JSON value or one error text.
using Responder = std::function<void(Result<Json>)>;

// Runs `e` for `req`: synchronous entries at once on this thread, asynchronous ones as
// a task. Exposed so tests can run entries of their own.
void dispatch(const Entry& e, Ctx ctx, Request req, Responder respond);

// Reads one request line, {"cmd": NAME, "args": {...}}, as the headless driver receives it.
// Any bytes give a request or the request-level refusal, never an exception.
Result<Request> read_request(std::string_view line);

// Reads the arguments of `e` from `req` in declaration order; the first failure gives
// the full "invalid args" text.
Result<Args> read_args(const Entry& e, const Request& req);

std::string not_found(std::string_view name);

// An answer already rendered as JSON text (long bar lists): the answer writers copy it
// as it is instead of building and dumping a tree.
Json raw_json(std::string text);
// Renders an answer value as compact JSON text, copying raw JSON text as it is.
std::string render(const Json& value);
void render_to(std::string& out, const Json& value);

}  // namespace lode::cmd
