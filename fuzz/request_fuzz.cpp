// libFuzzer target for the request reader: any bytes as one request line, read as the
// headless driver reads it, then its arguments (and the raw bytes themselves, as the
// window bridge hands them over) read for commands declaring every parameter type. Every
// failure must be a refusal value: nothing may throw, crash or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/commands.hpp"
#include "cmd/json_scan.hpp"

namespace cmd = lode::cmd;
using lode::Json;
using lode::Result;

namespace {

constexpr cmd::Param kScalars[] = {
    {"s", cmd::Type::Str},       {"b", cmd::Type::Bool, true}, {"f", cmd::Type::F64, true}, {"i", cmd::Type::I32, true},
    {"l", cmd::Type::I64, true}, {"u", cmd::Type::U32, true},  {"a", cmd::Type::Any, true},
};
constexpr cmd::Param kLists[] = {
    {"strs", cmd::Type::StrList, true},      {"rows", cmd::Type::JournalRows, true},
    {"universe", cmd::Type::Universe, true}, {"messages", cmd::Type::ChatMessages, true},
    {"candles", cmd::Type::Candles, true},
};
constexpr cmd::Param kBytes[] = {{"bytes", cmd::Type::Bytes}, {"name", cmd::Type::Str, true}};
constexpr cmd::Param kOptional[] = {{"x", cmd::Type::Str, true}};

// Reads every accepted value the way a command's row does.
Result<Json> touch(cmd::Ctx&, cmd::Args& a) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    seen += a.values[i].dump(-1, ' ', false, Json::error_handler_t::replace).size();
  return Json(seen);
}

const cmd::Entry kEntries[] = {
    {"scalars", kScalars, &touch},   {"lists", kLists, &touch}, {"bytes", kBytes, &touch},
    {"optional", kOptional, &touch}, {"none", {}, &touch},
};

void answer(const Result<Json>& r) {
  // The answer writers' rendering: an error text of any bytes must render too.
  Json j;
  if (r.ok())
    j["ok"] = r.value();
  else
    j["err"] = r.message();
  volatile std::size_t n = j.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  (void)n;
}

void run(const cmd::Request& req) {
  cmd::Ctx ctx;
  for (const auto& e : kEntries) {
    auto args = cmd::read_args(e, req);
    if (!args) {
      answer(args.error());
      continue;
    }
    answer(e.sync_fn(ctx, args.value()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The scanner itself, outside the argument reader's guard: it must not throw either.
  (void)lode::jscan::members(line);
  auto req = cmd::read_request(line);
  if (req)
    run(req.value());
  else
    answer(req.error());
  // The bridge hands the arguments text over as it came.
  run(cmd::Request{"any", std::string(line)});
  return 0;
}
