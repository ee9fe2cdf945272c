#pragma once
// A command's row as the command list holds it, for tests that call one command's
// function with arguments they build themselves (checked values, in the row's order):
// the row reads them into its struct as it does for a real request.
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace testcmd {

inline const lode::cmd::Entry& row(std::string_view name) {
  const lode::cmd::Entry* e = lode::cmd::find(name);
  if (!e) throw std::logic_error("no command row " + std::string(name));
  return *e;
}
inline lode::cmd::SyncFn sync_fn(std::string_view name) { return row(name).sync_fn; }
inline lode::cmd::AsyncFn async_fn(std::string_view name) { return row(name).async_fn; }

}  // namespace testcmd
