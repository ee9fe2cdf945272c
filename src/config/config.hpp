#pragma once
// The settings record and its lookups. Backend code never reads a setting directly: each
// lookup combines the record, the process environment and a default (or, for the model
// server's URL, a discovery of a local server).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lode::config {

// One per process, in memory only.
struct Config {
  std::optional<std::string> llm_url;
  std::optional<std::string> llm_model;
  std::optional<std::string> llm_key;
  std::optional<std::string> databento_key;
  std::optional<std::string> polygon_key;
  std::optional<std::string> kronos_url;
  bool ai_enabled = true;
};

// The process-wide record. Hold `mu` only to copy or assign a field: never across the
// keychain or a network wait.
struct ConfigCell {
  std::mutex mu;
  Config cfg;
};
ConfigCell& CONFIG();

// ---- lookups: each returns a fresh copy and never fails ----------------------------

// The chat-completions URL: record, LODESTONE_LLM_URL, else discovery of a local model
// server. BLOCKING: discovery may try four loopback connects of up to 150 ms each (about
// 600 ms at worst). Call it only from async tasks or background threads, never from the
// main thread.
std::string llm_url();
std::string llm_model();                     // record, LODESTONE_LLM_MODEL, "hermes3"
std::optional<std::string> llm_key();        // record, LODESTONE_LLM_KEY; trimmed, empty = absent
std::optional<std::string> databento_key();  // record, DATABENTO_API_KEY; trimmed
std::optional<std::string> polygon_key();    // record, POLYGON_API_KEY; trimmed
std::string kronos_url();                    // record, LODESTONE_KRONOS_URL, "http://localhost:8766"
std::string backtest_url();                  // LODESTONE_BACKTEST_URL, "http://localhost:8768"
bool ai_enabled();

// ---- setters: a value they do not accept is ignored silently -------------------------

// An empty URL or one that is not an absolute http(s) URL leaves the URL as it is; an
// empty model leaves the model as it is. The two are decided independently.
void set_llm(std::string_view url, std::string_view model);
// Forgets the stored chat URL, so the lookup falls back to LODESTONE_LLM_URL and discovery.
void clear_llm_url();
void set_kronos_url(std::string_view url);
void set_ai_enabled(bool enabled);

// ---- helpers shared with the data keys ----------------------------------------------

// Non-empty, an absolute URL as a browser would parse it, scheme http or https (any case).
bool acceptable_url(std::string_view url);
// A key as the lookups see it: trimmed, an empty result is absent.
std::optional<std::string> usable_key(const std::optional<std::string>& raw);
// The environment variable, or absent when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// ---- test hooks ------------------------------------------------------------------------
namespace testing {
// Back to the start value: every text absent, the switch on; also empties the
// discovery cache.
void reset();
// The loopback ports discovery tries, in order (default 8767, 11434, 1234, 8080).
void set_discovery_ports(std::vector<std::uint16_t> ports);
// Number of probe passes run so far.
std::uint64_t discovery_passes();
}  // namespace testing

}  // namespace lode::config
