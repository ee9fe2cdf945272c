#include "app/commands.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agents/commands.hpp"
#include "alpaca/commands.hpp"
#include "app/utilities.hpp"
#include "backtest/commands.hpp"
#include "calendar/commands.hpp"
#include "coinbase/commands.hpp"
#include "config/commands.hpp"
#include "databento/commands.hpp"
#include "flights/commands.hpp"
#include "forecast/commands.hpp"
#include "history/commands.hpp"
#include "hwfit/commands.hpp"
#include "kraken/commands.hpp"
#include "llm/commands.hpp"
#include "localmodel/commands.hpp"
#include "models/commands.hpp"
#include "news/commands.hpp"
#include "oauth/commands.hpp"
#include "polygon/commands.hpp"
#include "relay/commands.hpp"
#include "rithmic/commands.hpp"
#include "store/commands.hpp"
#include "symsearch/commands.hpp"
#include "tasty_options/commands.hpp"
#include "tasty_stream/commands.hpp"
#include "tastytrade/commands.hpp"

namespace lode::cmd {

namespace {

// Every module that has commands, one line each; its rows sit beside its code.
constexpr Rows (*kModules[])() = {
    &config::commands,       &store::commands,      &app::utility_commands, &databento::commands,
    &polygon::commands,      &history::commands,    &symsearch::commands,   &calendar::commands,
    &flights::commands,      &localmodel::commands, &rithmic::commands,     &kraken::commands,
    &alpaca::commands,       &oauth::commands,      &tastytrade::commands,  &tasty_options::commands,
    &tasty_stream::commands, &relay::commands,      &news::commands,        &llm::commands,
    &agents::commands,       &forecast::commands,   &backtest::commands,    &hwfit::commands,
    &models::commands,       &coinbase::commands,
};

// The interface calls exactly these many commands; a row lost or added by mistake stops
// the program at its first lookup instead of answering "not found" later.
constexpr std::size_t kCommandCount = 133;

// Open-addressing index over the fixed names: lookup hashes the bytes and compares
// length first, then content; nothing is allocated.
constexpr std::size_t kSlots = 512;
static_assert(kSlots >= 2 * kCommandCount);

std::uint64_t fnv1a(std::string_view s) noexcept {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

[[noreturn]] void broken_list(const char* what, std::string_view name) {
  std::fprintf(stderr, "command list: %s%.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

struct Index {
  std::vector<Entry> table;
  std::array<std::int16_t, kSlots> slot;
  Index() {
    slot.fill(-1);
    for (auto rows : kModules)
      for (const Entry& e : rows()) table.push_back(e);
    if (table.size() != kCommandCount) broken_list("wrong number of commands", "");
    for (std::size_t i = 0; i < table.size(); ++i) {
      std::size_t h = fnv1a(table[i].name) & (kSlots - 1);
      while (slot[h] >= 0) {
        if (table[slot[h]].name == table[i].name) broken_list("declared twice: ", table[i].name);
        h = (h + 1) & (kSlots - 1);
      }
      slot[h] = static_cast<std::int16_t>(i);
    }
  }
};

const Index& index() {
  // Never destroyed: a worker still running at exit may use it.
  static const auto& idx = *new Index();
  return idx;
}

}  // namespace

const Entry* find(std::string_view name) noexcept {
  const Index& idx = index();
  std::size_t h = fnv1a(name) & (kSlots - 1);
  for (;;) {
    std::int16_t i = idx.slot[h];
    if (i < 0) return nullptr;
    const Entry& e = idx.table[i];
    if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
    h = (h + 1) & (kSlots - 1);
  }
}

std::span<const Entry> all() { return index().table; }

bool handle(Ctx ctx, Request req, Responder respond) {
  const Entry* e = find(req.name);
  if (!e) return false;
  dispatch(*e, ctx, std::move(req), std::move(respond));
  return true;
}

}  // namespace lode::cmd
