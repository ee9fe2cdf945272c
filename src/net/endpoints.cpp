/*
 * Keeps a mutex-guarded map from service name to a default address and an optional override.
 * Endpoint constructors fill it, and each url() call looks the name up afresh, so an override set
 * later reaches constants already built. Lookups hand out copies, so no caller holds a reference
 * into the map once the lock is released.
 */
#include "net/endpoints.hpp"

namespace lode::net {

void EndpointRegistry::add(std::string_view name, std::string_view default_url) {
  std::lock_guard lk(mu_);
  slots_.try_emplace(std::string(name), Slot{std::string(default_url), std::nullopt});
}

std::string EndpointRegistry::get(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = slots_.find(name);
  if (it == slots_.end()) return {};
  return it->second.override_url ? *it->second.override_url : it->second.default_url;
}

bool EndpointRegistry::overridden(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = slots_.find(name);
  return it != slots_.end() && it->second.override_url.has_value();
}

bool EndpointRegistry::set(std::string_view name, std::string url) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(name);
  if (it == slots_.end()) return false;
  if (url.empty())
    it->second.override_url.reset();
  else
    it->second.override_url = std::move(url);
  return true;
}

void EndpointRegistry::reset() {
  std::lock_guard lk(mu_);
  for (auto& [name, slot] : slots_) slot.override_url.reset();
}

std::vector<std::string> EndpointRegistry::names() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [name, slot] : slots_) out.push_back(name);
  return out;
}

// Built on the first call, so Endpoint constants in different modules can register in whatever
// order static initialisation runs them.
EndpointRegistry& endpoints() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& r = *new EndpointRegistry();
  return r;
}

// name_ is only a view: the characters passed in must outlive this object, as a string literal
// does.
Endpoint::Endpoint(std::string_view name, std::string_view default_url) : name_(name) {
  endpoints().add(name, default_url);
}

}  // namespace lode::net
