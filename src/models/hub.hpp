#pragma once
// The public model hub: free-text search, and the curated list of GGUF instruct models
// scored for this machine, kept three hours in memory and in the user's cache folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::models {

using Json = nlohmann::ordered_json;

struct Sibling {
  std::string rfilename;
};

struct HfRaw {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::vector<std::string> tags;
  std::vector<Sibling> siblings;
};

struct HfModel {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  bool gguf = false;
};
Json to_json(const HfModel& m);

struct HfCandidate {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::vector<std::string> quants;
};
Json to_json(const HfCandidate& c);

// Largest hub answer read.
inline constexpr std::uint64_t kMaxHubBytes = 32ull * 1024 * 1024;

// The hub's JSON array of repositories; an element without `id` fails the whole reading.
Result<std::vector<HfRaw>> read_listing(std::string_view body);

std::vector<std::string> available_quants(const std::vector<Sibling>& files);
std::string clean_label(std::string_view id);
std::string humanize(std::uint64_t count);

// The filters over one catalogue listing, in the hub's order: at most 14 candidates.
Result<std::vector<HfCandidate>> candidates_from(const std::vector<HfRaw>& listing);

rt::awaitable<Result<std::vector<HfModel>>> search_hf(std::string query);
rt::awaitable<Result<std::vector<HfCandidate>>> fetch_hf();

std::optional<std::filesystem::path> rec_cache_file();
std::optional<std::vector<HfCandidate>> load_recommended();
void persist_recommended(const std::vector<HfCandidate>& list);

// {hw, models}: the hardware summary and the candidates scored and ordered; never fails.
rt::awaitable<Json> recommended_models();

namespace testing {
// Empties the in-memory list.
void reset_cache();
}  // namespace testing

}  // namespace lode::models
