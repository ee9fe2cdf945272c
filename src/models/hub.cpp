/*
 * Asks the public hub for model listings, either for a search text or for a fixed catalogue query,
 * and turns the answers into typed records. Catalogue records pass a chain of filters that leaves
 * a short list of candidates. That list is kept in memory behind a mutex and written to a cache
 * file, which is read back only when the memory copy is stale or absent and the hub gives no
 * usable answer. Scoring for the hardware happens last, on each request.
 */
#include "models/hub.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/fileio.hpp"
#include "core/text.hpp"
#include "hwfit/hwfit.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/folders.hpp"

namespace lode::models {

namespace {

const net::Endpoint kHub{"hub", "https://huggingface.co"};

constexpr long kHubTimeoutSecs = 12;
constexpr const char* kUserAgent = "lodestone/0.1";
constexpr std::size_t kMaxCandidates = 14;
constexpr std::uint64_t kMinDownloads = 1000;
// Both limits are inclusive: a repository with exactly 1000 downloads or exactly 120 for its
// parameter figure still passes.
constexpr double kMaxParams = 120;
constexpr std::int64_t kFreshSecs = 3 * 3600;

// Organisations, then three individual publishers of GGUF conversions: bartowski,
// mradermacher and TheBloke.
constexpr std::string_view kPublishers[] = {
    "qwen",        "google",       "unsloth",        "ggml-org",           "microsoft", "mistralai",    "meta-llama",
    "deepseek-ai", "nousresearch", "hugging-quants", "lmstudio-community", "bartowski", "mradermacher", "thebloke"};
static_assert(std::size(kPublishers) == 14);

// Looked for anywhere in the lower-cased id, publisher part included, so "base" also drops an id
// containing "database". New words must be lower case to match.
constexpr std::string_view kExcluded[] = {"embed",      "rerank",  "guard",       "vision",   "-vl",
                                          "audio",      "whisper", "base",        "pretrain", "coder",
                                          "uncensored", "heretic", "abliterated", "obliter"};

// Lower case, because file names are lowered before the search. The order here is the order of the
// quants in each candidate.
constexpr std::string_view kQuantNames[] = {"q8_0", "q6_k", "q5_k_m", "q4_k_m", "q3_k_m", "q2_k"};

// The brackets of "expand[]" percent-encoded: the hub reads the same keys, and the
// address stays one that a URL parser accepts.
constexpr std::string_view kCataloguePath =
    "/api/models?filter=gguf,text-generation&sort=downloads&direction=-1&limit=100&expand%5B%5D=siblings&"
    "expand%5B%5D=downloads&expand%5B%5D=tags";

// The time of storing and the list, set together so that the age always belongs to the list beside
// it. Hold mu for every access to entry.
struct RecCache {
  std::mutex mu;
  std::optional<std::pair<clock::Mono, std::vector<HfCandidate>>> entry;
};
RecCache& REC_CACHE() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& c = *new RecCache();
  return c;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An id without a slash comes back whole. The result is a view into the argument and must not
// outlive it.
std::string_view after_last_slash(std::string_view id) {
  const std::size_t at = id.rfind('/');
  return at == std::string_view::npos ? id : id.substr(at + 1);
}

// A missing or null count reads as 0, while a negative number, a fraction or a string is an error.
// The signed test admits non-negative integers that the JSON value happens to store as signed.
Result<std::uint64_t> count_of(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::uint64_t{0};
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return err(fmt::format("invalid type: {}, expected u64 for field `{}`", it->type_name(), key));
  return it->get<std::uint64_t>();
}

// The path is taken by value so that it lives in the coroutine frame across the wait. A status of
// 400 or more becomes an error before the body is looked at; anything lower goes to read_listing,
// which rejects a body that is not a listing.
rt::awaitable<Result<std::vector<HfRaw>>> hub_get(std::string path_and_query) {
  net::Request req = net::get(kHub.url() + path_and_query);
  req.agent(kUserAgent).timeout_secs(kHubTimeoutSecs).body_cap(kMaxHubBytes);
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  if (resp->status >= 400) co_return err(net::status_error(resp->status));
  co_return read_listing(resp->body);
}

// Reads back what to_json wrote for a candidate. Presence is checked before any e["..."], since
// indexing a const JSON object with a missing key is undefined behaviour. Additional members are
// ignored, but one quant that is not a string rejects the candidate.
Result<HfCandidate> candidate_from_json(const Json& e) {
  if (!e.is_object()) return err("not an object");
  HfCandidate c;
  for (const char* k : {"id", "label", "tag", "params_b", "quants"})
    if (!e.contains(k)) return err("missing member");
  if (!e["id"].is_string() || !e["label"].is_string() || !e["tag"].is_string() || !e["params_b"].is_number() ||
      !e["quants"].is_array())
    return err("wrong member type");
  c.id = e["id"].get<std::string>();
  c.label = e["label"].get<std::string>();
  c.tag = e["tag"].get<std::string>();
  c.params_b = e["params_b"].get<double>();
  for (const auto& q : e["quants"]) {
    if (!q.is_string()) return err("wrong member type");
    c.quants.push_back(q.get<std::string>());
  }
  return c;
}

}  // namespace

Json to_json(const HfModel& m) {
  return Json{{"id", m.id}, {"downloads", m.downloads}, {"likes", m.likes}, {"gguf", m.gguf}};
}

Json to_json(const HfCandidate& c) {
  return Json{{"id", c.id}, {"label", c.label}, {"tag", c.tag}, {"params_b", c.params_b}, {"quants", c.quants}};
}

// The false passed to the parser makes bad JSON a discarded value instead of an exception. Absent
// or null counts, tags and siblings keep their defaults, but a wrong type in them fails the whole
// listing, as a bad id does.
Result<std::vector<HfRaw>> read_listing(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return err("error decoding response body: not JSON");
  if (!doc.is_array())
    return err(fmt::format("error decoding response body: invalid type: {}, expected a sequence", doc.type_name()));
  std::vector<HfRaw> out;
  out.reserve(doc.size());
  for (const auto& e : doc) {
    if (!e.is_object())
      return err(fmt::format("error decoding response body: invalid type: {}, expected struct HfRaw", e.type_name()));
    HfRaw r;
    auto id = e.find("id");
    if (id == e.end()) return err("error decoding response body: missing field `id`");
    if (!id->is_string()) return err("error decoding response body: invalid type for field `id`");
    r.id = id->get<std::string>();
    auto d = count_of(e, "downloads");
    if (!d) return err("error decoding response body: " + d.message());
    auto l = count_of(e, "likes");
    if (!l) return err("error decoding response body: " + l.message());
    r.downloads = *d;
    r.likes = *l;
    if (auto t = e.find("tags"); t != e.end() && !t->is_null()) {
      if (!t->is_array()) return err("error decoding response body: invalid type for field `tags`");
      for (const auto& x : *t) {
        if (!x.is_string()) return err("error decoding response body: invalid type for field `tags`");
        r.tags.push_back(x.get<std::string>());
      }
    }
    if (auto s = e.find("siblings"); s != e.end() && !s->is_null()) {
      if (!s->is_array()) return err("error decoding response body: invalid type for field `siblings`");
      for (const auto& x : *s) {
        if (!x.is_object()) return err("error decoding response body: invalid type for field `siblings`");
        Sibling sib;
        // A file entry without a text name is still kept, with its default name; available_quants
        // then passes over it because it does not end in ".gguf".
        if (auto f = x.find("rfilename"); f != x.end() && f->is_string()) sib.rfilename = f->get<std::string>();
        r.siblings.push_back(std::move(sib));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Walks the known quants rather than the files, so each appears at most once, however many files
// carry it. Files "M-Q4_K_M.gguf" and "M-Q8_0.gguf" give q8_0, then q4_k_m; a name without the
// .gguf ending does not count.
std::vector<std::string> available_quants(const std::vector<Sibling>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) {
    std::string n = text::lower(f.rfilename);
    if (n.ends_with(".gguf")) names.push_back(std::move(n));
  }
  std::vector<std::string> out;
  for (std::string_view q : kQuantNames)
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(q) != std::string::npos; }))
      out.emplace_back(q);
  return out;
}

// "Qwen/Qwen2.5-7B-Instruct-GGUF" becomes "Qwen2.5 7B Instruct". The suffix goes before the dashes
// are replaced, or it would no longer match.
std::string clean_label(std::string_view id) {
  std::string s(after_last_slash(id));
  if (s.ends_with("-GGUF") || s.ends_with("-gguf")) s.resize(s.size() - 5);
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

// 999 stays "999", 1500 and 2500 both give "2K", and 1250000 gives "1.2M".
std::string humanize(std::uint64_t n) {
  // fmt's fixed formatting renders the exact binary value, a tie going to the even digit.
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return fmt::format("{:.0f}K", static_cast<double>(n) / 1000.0);
  return fmt::format("{:.1f}M", static_cast<double>(n) / 1000000.0);
}

// Walks the listing once and stops as soon as the list is full. An empty outcome is an error
// rather than an empty list, so recommended_models neither caches it nor overwrites the file with
// it, and can fall back to the older copy.
Result<std::vector<HfCandidate>> candidates_from(const std::vector<HfRaw>& listing) {
  std::vector<HfCandidate> out;
  std::vector<std::string> keys;
  for (const auto& r : listing) {
    if (out.size() >= kMaxCandidates) break;
    if (std::find(r.tags.begin(), r.tags.end(), "gguf") == r.tags.end()) continue;
    const std::string low = text::lower(r.id);
    // Without a slash, find gives npos and the whole id stands as the publisher.
    const std::string publisher = low.substr(0, low.find('/'));
    if (std::find(std::begin(kPublishers), std::end(kPublishers), publisher) == std::end(kPublishers)) continue;
    if (std::any_of(std::begin(kExcluded), std::end(kExcluded),
                    [&](std::string_view w) { return low.find(w) != std::string::npos; }))
      continue;
    if (r.downloads < kMinDownloads) continue;
    const auto params = hwfit::params_from_id(r.id);
    // An id from which no parameter figure can be read is dropped too, since the candidate needs
    // one for scoring.
    if (!params || *params > kMaxParams) continue;
    auto quants = available_quants(r.siblings);
    if (quants.empty()) continue;
    // The key is the name without publisher, letter case or "-gguf", so
    // "unsloth/Qwen2.5-7B-Instruct-GGUF" and "Qwen/Qwen2.5-7B-Instruct-GGUF" both give
    // "qwen2.5-7b-instruct" and the one listed first wins.
    std::string key = text::lower(after_last_slash(r.id));
    for (std::size_t at = key.find("-gguf"); at != std::string::npos; at = key.find("-gguf", at)) key.erase(at, 5);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    // Recorded only once every filter has passed, so a rejected repository does not block a later
    // one of the same name.
    keys.push_back(std::move(key));
    out.push_back(HfCandidate{r.id, clean_label(r.id), "↓" + humanize(r.downloads), *params, std::move(quants)});
  }
  if (out.empty()) return err("no usable GGUF instruct models from HF");
  return out;
}

// A blank query returns an empty list without a request. Other text is percent-encoded, so that
// characters such as & or # stay inside the search parameter.
rt::awaitable<Result<std::vector<HfModel>>> search_hf(std::string query) {
  if (text::blank(query)) co_return std::vector<HfModel>{};
  auto listing = co_await hub_get(
      fmt::format("/api/models?search={}&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25",
                  net::percent_encode(query)));
  if (!listing) co_return listing.error();
  std::vector<HfModel> out;
  for (const auto& r : *listing)
    out.push_back(HfModel{r.id, r.downloads, r.likes, std::find(r.tags.begin(), r.tags.end(), "gguf") != r.tags.end()});
  // GGUF repositories come first whatever their count: one with 10 downloads stands before another
  // kind with a million. Equal entries keep the hub's order because the sort is stable.
  std::stable_sort(out.begin(), out.end(), [](const HfModel& a, const HfModel& b) {
    if (a.gguf != b.gguf) return a.gguf;
    return a.downloads > b.downloads;
  });
  co_return out;
}

// A failed request, an unreadable listing and a listing with nothing usable all come back as an
// error, so the caller has one case to handle.
rt::awaitable<Result<std::vector<HfCandidate>>> fetch_hf() {
  auto listing = co_await hub_get(std::string(kCataloguePath));
  if (!listing) co_return listing.error();
  co_return candidates_from(*listing);
}

// No value when there is no user cache folder; loading then finds nothing and persisting does
// nothing.
std::optional<std::filesystem::path> rec_cache_file() {
  const auto base = folders::user_cache();
  if (base.empty()) return std::nullopt;
  return base / "lodestone" / "recommended.json";
}

// All or nothing: one bad element discards the file's whole list. The file holds no time, and its
// age is not judged here.
std::optional<std::vector<HfCandidate>> load_recommended() {
  auto path = rec_cache_file();
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  // The file is ours and small; a larger one is not ours.
  if (std::filesystem::file_size(*path, ec) > kMaxHubBytes || ec) return std::nullopt;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  std::fclose(f);
  if (!text::valid_utf8(data)) return std::nullopt;
  Json doc = Json::parse(data, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<HfCandidate> out;
  for (const auto& e : doc) {
    auto c = candidate_from_json(e);
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

// Best effort, with no result for the caller. The replace handler turns invalid UTF-8 into the
// replacement character, where the default handler would make dump throw.
void persist_recommended(const std::vector<HfCandidate>& list) {
  auto path = rec_cache_file();
  if (!path) return;
  if (fileio::make_private_dirs(path->parent_path())) return;
  Json arr = Json::array();
  for (const auto& c : list) arr.push_back(to_json(c));
  // A unique private temporary, flushed and renamed; a failure leaves the old file.
  (void)fileio::replace_file(*path, arr.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Tries memory, then the hub, then the file, and with none of them answers with an empty models
// array. A list read from the file is not put in memory, so the next call asks the hub again.
rt::awaitable<Json> recommended_models() {
  hwfit::HwInfo hw;
  // Should the hand-over to the blocking pool throw, the hardware is read directly on the current
  // thread instead.
  try {
    hw = co_await rt::blocking([] { return hwfit::hw_info(); });
  } catch (const std::exception&) {
    hw = hwfit::hw_info();
  }

  std::optional<std::vector<HfCandidate>> cands;
  {
    // The list is copied out under the lock, and the scope ends before the co_await below. A
    // std::mutex must not be held across a suspension: the coroutine may resume on another thread,
    // and other callers would block meanwhile.
    auto& c = REC_CACHE();
    std::lock_guard lk(c.mu);
    if (c.entry) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock::mono() - c.entry->first).count();
      // Age is cut to whole seconds: 10799 still uses the list, 10800 asks the hub again.
      if (age < kFreshSecs) cands = c.entry->second;
    }
  }
  if (!cands) {
    auto fetched = co_await fetch_hf();
    if (fetched) {
      {
        auto& c = REC_CACHE();
        std::lock_guard lk(c.mu);
        c.entry.emplace(clock::mono(), *fetched);
      }
      persist_recommended(*fetched);
      // The move comes last because the cache entry and the file are both made from the same list
      // above.
      cands = std::move(*fetched);
    } else if (auto file = load_recommended(); file && !file->empty()) {
      cands = std::move(*file);
    }
  }

  // The caches hold unscored candidates, so scores are worked out afresh on each call, even for a
  // list from memory.
  std::vector<hwfit::RecFit> recs;
  if (cands)
    for (const auto& c : *cands) recs.push_back(hwfit::score(c.id, c.label, c.tag, c.quants, c.params_b));
  hwfit::sort_recs(recs);
  Json models = Json::array();
  for (const auto& r : recs) models.push_back(hwfit::to_json(r));
  co_return Json{{"hw", hwfit::to_json(hw)}, {"models", std::move(models)}};
}

namespace testing {
// Leaves the cache file alone, so a failed fetch after this can still be answered from disk.
void reset_cache() {
  auto& c = REC_CACHE();
  std::lock_guard lk(c.mu);
  c.entry.reset();
}
}  // namespace testing

}  // namespace lode::models
