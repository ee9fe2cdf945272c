/*
 * Asks a chat-completions model which headlines can move a market and turns its reply into typed
 * verdicts. judge builds the two messages, posts them and takes the text of the first choice;
 * extract_array cuts off prose around the array, and read_verdicts parses the rest strictly.
 * Verdict::parse_tags is a later step, run by the caller on the verdicts it keeps. The numbers
 * written by judge_user_text come back as the field i, and it is left to the caller to check that
 * they fit the headlines.
 */
#include "news/relevance.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "llm/key_policy.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"
#include "news/extract.hpp"

namespace lode::news {

namespace {

// Ends in the middle of a sentence on purpose: judge_system_text appends the theme vocabulary
// right after the colon, then kSystemTail.
constexpr std::string_view kSystemHead =
    "You are a market analyst. For each numbered news headline, decide whether it could MOVE a tradeable market: "
    "a futures contract, a listed company's stock, or broad macro (the Fed, rates, the US dollar, risk-on/off). "
    "Be strict: sports, entertainment, local notices, opinion columns and human-interest stories are NOT relevant; "
    "only genuinely price-moving events count.\n\n"
    "For each relevant headline give:\n"
    "- \"tickers\": up to 3 UPPERCASE tickers or futures roots this moves. List EVERY market it moves, not only the "
    "one it is about: a TSMC story is [\"TSM\",\"NVDA\",\"AMD\"].\n"
    "- \"themes\": up to 3, chosen ONLY from this list: ";

// The reply shape asked for here must agree with kVerdictFields. It names five of the seven
// fields; "tags" and "instrument" are not asked for but are read when a reply has them.
constexpr std::string_view kSystemTail =
    "\n\nThemes carry the headlines that name no company at all. \"US widens China chip export ban\" is tickers "
    "[\"NVDA\",\"AMD\"], themes [\"export-controls\",\"semiconductors\",\"china\"]. \"Nvidia beats on datacenter "
    "revenue\" is tickers [\"NVDA\"], themes [\"earnings\",\"ai-datacenter\"]. \"OPEC weighs deeper output cuts\" is "
    "tickers [\"CL\"], themes [\"oil-supply\",\"geopolitics\"].\n\n"
    "Respond with ONLY a JSON array, one object per headline, no prose: [{\"i\": <int>, \"relevant\": <bool>, "
    "\"tickers\": [\"...\"], \"themes\": [\"...\"], \"reason\": \"<max 8 words>\"}].";

// The order is a contract: read_verdict addresses the fields by position, and a verdict sent as an
// array is read in this order. 0 and 1 are required, 2 to 4 are text lists, 5 and 6 optional
// texts.
constexpr std::array<std::string_view, 7> kVerdictFields = {"i",    "relevant",   "tickers", "themes",
                                                            "tags", "instrument", "reason"};

// Matches only keys directly inside an element of the outer array; a key of the same name nested
// deeper has a longer path.
bool is_verdict_field(const sjson::Path& path, std::string_view key) {
  return path.size() == 1 && path[0] == "[]" &&
         std::find(kVerdictFields.begin(), kVerdictFields.end(), key) != kVerdictFields.end();
}

bool is_theme(std::string_view s) {
  return std::find(THEME_VOCABULARY.begin(), THEME_VOCABULARY.end(), s) != THEME_VOCABULARY.end();
}

// Covers ASCII blanks only, so a non-breaking space stays part of the title.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void push_unique(std::vector<std::string>& list, std::string v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

Result<std::vector<std::string>> text_list(const Json& v, std::string_view name) {
  if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence at `{}`", sjson::kind(v), name));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto t = sjson::text(e);
    if (!t) return t.error();
    out.push_back(std::move(*t));
  }
  return out;
}

// Takes an explicit null as no value, unlike text_list, which refuses it.
Result<std::optional<std::string>> opt_text(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto t = sjson::text(*v);
  if (!t) return t.error();
  return std::optional<std::string>(std::move(*t));
}

Result<Verdict> read_verdict(const Json& v) {
  // Both forms end up as the seven field values in order, absent ones null.
  std::array<const Json*, 7> f{};
  if (v.is_object()) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      auto it = v.find(std::string(kVerdictFields[k]));
      f[k] = it == v.end() ? nullptr : &*it;
    }
  } else if (v.is_array()) {
    // The lower bound is 2 because i and relevant are required. [3, true, ["CL"]] gives i = 3,
    // relevant and one ticker, with the other fields left at their defaults.
    if (v.size() < 2 || v.size() > f.size())
      return err(fmt::format("invalid length {}, expected a verdict of 2 to 7 fields", v.size()));
    for (std::size_t k = 0; k < v.size(); ++k) f[k] = &v[k];
  } else {
    return err(fmt::format("invalid type: {}, expected struct Verdict", sjson::kind(v)));
  }
  Verdict out;
  if (!f[0]) return err("missing field `i`");
  // Refuses -1 (signed), 3.0 (a float) and "3" (text), so the conversion below cannot wrap or
  // round.
  if (!f[0]->is_number_integer() || (f[0]->is_number_integer() && !f[0]->is_number_unsigned()))
    return err(fmt::format("invalid type: {}, expected u64", sjson::kind(*f[0])));
  out.i = f[0]->get<std::uint64_t>();
  if (!f[1]) return err("missing field `relevant`");
  auto rel = sjson::boolean(*f[1]);
  if (!rel) return rel.error();
  out.relevant = *rel;
  // Same order as positions 2, 3 and 4 of kVerdictFields.
  std::vector<std::string>* lists[] = {&out.tickers, &out.themes, &out.tags};
  for (std::size_t k = 0; k < 3; ++k) {
    // An absent list stays empty, but a present one of the wrong type fails the verdict, and with
    // it the whole reply.
    if (!f[2 + k]) continue;
    auto l = text_list(*f[2 + k], kVerdictFields[2 + k]);
    if (!l) return l.error();
    *lists[k] = std::move(*l);
  }
  auto inst = opt_text(f[5]);
  if (!inst) return inst.error();
  out.instrument = std::move(*inst);
  auto why = opt_text(f[6]);
  if (!why) return why.error();
  out.reason = std::move(*why);
  return out;
}

std::atomic<long> g_timeout_override{0};

std::chrono::seconds judge_timeout() {
  const long t = g_timeout_override.load(std::memory_order_relaxed);
  return t > 0 ? std::chrono::seconds(t) : kJudgeTimeout;
}

}  // namespace

namespace testing {
void set_judge_timeout(std::chrono::seconds t) { g_timeout_override.store(static_cast<long>(t.count())); }
}  // namespace testing

// Built on the first call; C++ makes the initialisation of a function's static thread-safe, so
// first calls may come from several threads at once.
const std::string& judge_system_text() {
  // Never destroyed: a worker still running at exit may use it.
  static const auto& text = *new std::string([] {
    std::string s(kSystemHead);
    for (std::size_t k = 0; k < THEME_VOCABULARY.size(); ++k) {
      if (k) s += ", ";
      s += THEME_VOCABULARY[k];
    }
    s += kSystemTail;
    return s;
  }());
  return text;
}

// Numbering starts at 0 in each request, so a verdict's i is directly the headline's position in
// the list passed in.
std::string judge_user_text(const std::vector<std::string>& headlines) {
  std::string out;
  for (std::size_t k = 0; k < headlines.size(); ++k) {
    if (k) out.push_back('\n');
    out += std::to_string(k);
    out += ". ";
    bool gap = false;
    bool started = false;
    for (char c : headlines[k]) {
      if (ascii_space(c)) {
        // A blank is only noted here and written before the next visible character, so leading and
        // trailing runs vanish. A first title of " Oil \n up " becomes "0. Oil up".
        gap = started;
        continue;
      }
      if (gap) out.push_back(' ');
      gap = false;
      started = true;
      out.push_back(c);
    }
  }
  return out;
}

// The result is a view into `text`, which must outlive it. A reply such as "Result: [1, 2] done"
// is cut to "[1, 2]".
std::string_view extract_array(std::string_view text) {
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return text;
  return text.substr(open, close - open + 1);
}

Result<std::vector<Verdict>> read_verdicts(std::string_view text) {
  auto doc = sjson::parse(text, is_verdict_field);
  if (!doc) return doc.error();
  if (!doc->is_array()) return err(fmt::format("invalid type: {}, expected a sequence", sjson::kind(*doc)));
  std::vector<Verdict> out;
  out.reserve(doc->size());
  for (const auto& v : *doc) {
    auto r = read_verdict(v);
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

// Each result must be in the theme vocabulary, since parse_tags accepts an alias without testing
// it again.
std::optional<std::string_view> theme_alias(std::string_view word) {
  if (word == "fed" || word == "fomc" || word == "the fed" || word == "federal reserve") return "fed-policy";
  if (word == "cpi" || word == "ppi") return "inflation";
  if (word == "gdp" || word == "nfp" || word == "payrolls") return "macro";
  return std::nullopt;
}

// Candidates are taken in the order tickers, themes, tags, instrument, whichever field the model
// put them in. The theme and alias tests come before the ticker test; otherwise "FOMC" would pass
// as a ticker instead of becoming fed-policy.
TagSplit Verdict::parse_tags() const {
  TagSplit out;
  std::vector<const std::string*> candidates;
  for (const auto* list : {&tickers, &themes, &tags})
    for (const auto& c : *list) candidates.push_back(&c);
  if (instrument) candidates.push_back(&*instrument);
  for (const std::string* c : candidates) {
    const std::string t = text::trim(*c);
    if (t.empty()) continue;
    std::string ascii_lower = t;
    // std::tolower is undefined for negative values, and UTF-8 bytes above 0x7F are negative where
    // char is signed, hence the cast.
    for (char& ch : ascii_lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The word "none" in any case stands for no tag, so it is dropped without being reported as
    // rejected.
    if (ascii_lower == "none") continue;
    const std::string low = text::lower(t);
    if (is_theme(low)) {
      push_unique(out.accepted, low);
    } else if (auto alias = theme_alias(low)) {
      // Tickers are at most six bytes long; anything longer that is neither a theme nor an alias
      // is rejected as written.
      push_unique(out.accepted, std::string(*alias));
    } else if (t.size() >= 7) {
      push_unique(out.rejected, t);
    } else if (std::all_of(t.begin(), t.end(),
                           [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.'; }) &&
               std::any_of(t.begin(), t.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); })) {
      std::string up = t;
      for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      push_unique(out.accepted, std::move(up));
    } else {
      push_unique(out.rejected, t);
    }
  }
  // Cuts from the end, so tickers survive longest: with eight different accepted tags, the last
  // one collected is lost. The rejected list is not capped.
  if (out.accepted.size() > kMaxVerdictTags) out.accepted.resize(kMaxVerdictTags);
  return out;
}

bool key_may_go(std::string_view url, bool have_key) {
  return have_key && llm::host_allows_key(url) && net::secure_or_loopback(url);
}

rt::awaitable<Result<std::vector<Verdict>>> judge(FeedClient client, std::vector<std::string> headlines) {
  // Tested before the empty list, so with AI off even an empty request fails. judge_fresh answers
  // this error with the keyword path.
  if (!config::ai_enabled()) co_return err("local AI is off");
  if (headlines.empty()) co_return std::vector<Verdict>{};

  Json body = Json::object();
  body["model"] = config::llm_model();
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", judge_system_text()}});
  messages.push_back(Json{{"role", "user"}, {"content", judge_user_text(headlines)}});
  body["messages"] = std::move(messages);
  body["temperature"] = kJudgeTemperature;
  body["stream"] = false;

  // One lookup: the key policy is decided on the very address the request goes to.
  const std::string url = config::llm_url();
  std::optional<std::string> key = config::llm_key();
  net::Request req = net::post(url);
  req.json(body).agent(client.user_agent).timeout_secs(static_cast<long>(judge_timeout().count()));
  req.body_cap(kMaxReplyBytes);
  // The model says nothing until its whole verdict is ready: only the time-out ends the wait.
  net::answers_when_done(req);
  // When the key may not go, the request is still sent, only without it. key_may_go is false
  // without a key, so *key is read only when one is set.
  if (key_may_go(url, key.has_value())) req.bearer(*key);
  // A redirect ends the request with the HTTP layer's refusal: the headlines are never sent
  // on, to another host or over plain http.
  auto sending = net::fetch(std::move(req));
  auto resp = co_await std::move(sending);
  if (!resp) co_return resp.error();
  // Tested before the body is parsed, so an error page is reported by its status and not as bad
  // JSON.
  if (resp->status >= 400) co_return err(net::status_error(resp->status));
  auto doc = resp->json();
  if (!doc) co_return doc.error();
  // Stays empty when the reply lacks a choice, a message or text content. Empty text holds no
  // array, so such a reply ends as an error and not as a list of no verdicts.
  std::string content;
  if (const auto* choices = doc->is_object() && doc->contains("choices") ? &(*doc)["choices"] : nullptr;
      choices && choices->is_array() && !choices->empty()) {
    const Json& first = (*choices)[0];
    // contains() must come first: reading a missing key of a const JSON object with [] is
    // undefined.
    if (first.is_object() && first.contains("message") && first["message"].is_object()) {
      const Json& msg = first["message"];
      if (msg.contains("content") && msg["content"].is_string()) content = msg["content"].get<std::string>();
    }
  }
  co_return read_verdicts(extract_array(content));
}

}  // namespace lode::news
