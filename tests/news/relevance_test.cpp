// The relevance judge: the verdict reader, tag vocabulary and instrument choice as
// tables; the requests against the fake chat-completions route.
#include <gtest/gtest.h>

#include "net/http_control.hpp"
#include "news/extract.hpp"
#include "news_fixture.hpp"

namespace news = lode::news;
using news::MarketEvent;
using news::Verdict;
using Strings = std::vector<std::string>;

// Size and offsets pin the prompt to the byte. The tag list starts at 614 and the blank line sits
// at 1404 - 525 = 879, so any edit in wording or vocabulary shows up here.
TEST(Relevance, SystemTextIsTheFixedInstructions) {
  const std::string& s = news::judge_system_text();
  EXPECT_EQ(s.size(), 1404u);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const std::string head_end = "chosen ONLY from this list: ";
  EXPECT_EQ(s.find(head_end) + head_end.size(), 614u);
  EXPECT_NE(s.find("macro, fed-policy, inflation, geopolitics"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 525, 2), "\n\n");
  EXPECT_TRUE(s.starts_with("You are a market analyst."));
  EXPECT_TRUE(s.ends_with("\"reason\": \"<max 8 words>\"}]."));
}

// The numbers start at 0 and are what a verdict's i refers back to, so each title must stay on
// exactly one line. Runs of white space become one blank and the ends are trimmed; a title of line
// breaks alone still keeps its number, or the later ones would shift.
TEST(Relevance, UserTextNumbersOneLinePerHeadline) {
  struct Row {
    Strings titles;
    std::string want;
  };
  const Row rows[] = {
      {{"Oil jumps"}, "0. Oil jumps"},
      {{"A", "B", "C"}, "0. A\n1. B\n2. C"},
      // A line break inside a title must not make a line of its own.
      {{"Fed holds\nrates", "  Gold\t\tup  "}, "0. Fed holds rates\n1. Gold up"},
      {{"\r\n"}, "0. "},
  };
  for (const auto& r : rows) EXPECT_EQ(news::judge_user_text(r.titles), r.want);
}

// The cut runs from the first opening bracket to the last closing one, which is why "[1] and [2]"
// comes back whole. Without such a pair in that order the input is returned unchanged and left for
// the verdict reader to refuse.
TEST(Relevance, ExtractArrayCutsTheBrackets) {
  struct Row {
    const char* in;
    const char* want;
  };
  const Row rows[] = {
      {"Sure! [{\"i\":0}] Hope that helps.", "[{\"i\":0}]"},
      {"[1] and [2]", "[1] and [2]"},
      {"no brackets", "no brackets"},
      {"] before [", "] before ["},
      {"only [ open", "only [ open"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(news::extract_array(r.in), r.want) << r.in;
}

// The reader is strict about known fields and lenient about unknown ones. Null passes for
// instrument and reason but not for a list, and an index written 1.0 or 1e0 is refused although
// its value is whole. One bad element fails the entire reply.
TEST(Relevance, VerdictReading) {
  struct Row {
    const char* text;
    bool ok;
    const char* error_part;  // for failures
  };
  const Row rows[] = {
      {R"([{"i":0,"relevant":true,"tickers":["NVDA"],"themes":["semiconductors"],"reason":"chips"}])", true, ""},
      {R"([{"relevant":false,"i":3,"extra":{"x":1},"extra":2}])", true, ""},  // unknown keys, even repeated
      {R"([[0,true,["CL"],[],[],null,"supply"]])", true, ""},                 // the array form
      {R"([{"i":0,"relevant":true,"instrument":null,"reason":null}])", true, ""},
      {R"([])", true, ""},
      {R"([{"i":0,"relevant":"true"}])", false, "expected a boolean"},
      {R"([{"i":0,"relevant":true,"relevant":false}])", false, "duplicate field `relevant`"},
      {R"([{"i":1.0,"relevant":true}])", false, "expected u64"},
      {R"([{"i":1e0,"relevant":true}])", false, "expected u64"},
      {R"([{"i":-1,"relevant":true}])", false, "expected u64"},
      {R"([{"relevant":true}])", false, "missing field `i`"},
      {R"([{"i":0}])", false, "missing field `relevant`"},
      {R"([{"i":0,"relevant":true,"tickers":null}])", false, "expected a sequence"},
      {R"([{"i":0,"relevant":true,"themes":["macro",3]}])", false, "expected a string"},
      {R"([{"i":0,"relevant":true,"instrument":5}])", false, "expected a string"},
      {R"([[0]])", false, "invalid length"},
      {R"([{"i":0,"relevant":true}] trailing)", false, ""},
      {R"({"i":0,"relevant":true})", false, "expected a sequence"},
      {"", false, ""},
  };
  for (const auto& r : rows) {
    auto v = news::read_verdicts(r.text);
    EXPECT_EQ(v.ok(), r.ok) << r.text << " -> " << (v.ok() ? "ok" : v.message());
    if (!v.ok()) {
      // An empty error_part is found in any message, so those rows check only that reading fails.
      EXPECT_NE(v.message().find(r.error_part), std::string::npos) << r.text << " -> " << v.message();
    }
  }
  auto arr = news::read_verdicts(R"([[2,true,["CL"],["oil-supply"],[],null,"supply"]])");
  ASSERT_TRUE(arr.ok());
  // Fixes the order of the array form: index, relevance, tickers, themes, a further list of tags,
  // instrument, reason.
  EXPECT_EQ((*arr)[0], (Verdict{2, true, {"CL"}, {"oil-supply"}, {}, std::nullopt, "supply"}));
}

// Candidates are taken from the tickers, then the themes, then the third list, and that order
// carries over to the accepted tags. Text that fits neither a ticker nor a theme is returned as
// rejected in the spelling the model used.
TEST(Relevance, ParseTagsHoldsCandidatesToTheVocabulary) {
  struct Row {
    Verdict v;
    Strings accepted, rejected;
  };
  // "none" in any case and blank entries vanish without being reported. In the third row FOMC, CPI
  // and GDP become themes through their aliases, and China, lower-cased, repeats china, so five
  // candidates leave four tags. In the fourth, the instrument NVDA repeats the trimmed and
  // upper-cased nvda.
  const Row rows[] = {
      {{0, true, {"none", "NONE", "  "}, {}, {}, std::nullopt, std::nullopt}, {}, {}},
      {{0, true, {"$TSLA"}, {"crude oil"}, {}, std::nullopt, std::nullopt}, {}, {"$TSLA", "crude oil"}},
      {{0, true, {}, {"FOMC", "CPI", "GDP", "china", "China"}, {}, std::nullopt, std::nullopt},
       {"fed-policy", "inflation", "macro", "china"},
       {}},
      {{0, true, {"brk.b", " nvda ", "6E"}, {"Semiconductors"}, {}, "NVDA", std::nullopt},
       {"BRK.B", "NVDA", "6E", "semiconductors"},
       {}},
      {{0, true, {"TOOLONG", "..."}, {"the fed"}, {"payrolls"}, std::nullopt, std::nullopt},
       {"fed-policy", "macro"},
       {"TOOLONG", "..."}},
      // Nine distinct acceptable candidates: the first seven stay, the rest go unreported.
      {{0, true, {"A", "B", "C", "D", "E"}, {"macro", "crypto", "banks", "autos"}, {}, std::nullopt, std::nullopt},
       {"A", "B", "C", "D", "E", "macro", "crypto"},
       {}},
  };
  for (const auto& r : rows) {
    auto split = r.v.parse_tags();
    EXPECT_EQ(split.accepted, r.accepted);
    EXPECT_EQ(split.rejected, r.rejected);
  }
}

TEST(Relevance, AliasesMergeAndInstrumentChoice) {
  EXPECT_EQ(news::theme_alias("federal reserve"), "fed-policy");
  EXPECT_EQ(news::theme_alias("ppi"), "inflation");
  EXPECT_EQ(news::theme_alias("nfp"), "macro");
  // Lookup is by exact spelling, so a caller that skips the lower-casing gets no alias.
  EXPECT_EQ(news::theme_alias("FED"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(news::theme_alias("ecb"), std::nullopt);

  Strings tags = {"oil-supply", "geo:ru"};
  // New tags go behind the existing ones, and one already present is not added again; the order
  // matters because the instrument choice can fall back to the first tag.
  news::merge_tags(tags, {"CL", "oil-supply"});
  EXPECT_EQ(tags, (Strings{"oil-supply", "geo:ru", "CL"}));
  Strings dup = {"X", "X"};
  news::merge_tags(dup, {"x", "X"});
  EXPECT_EQ(dup, (Strings{"X", "X", "x"}));  // existing repeats stay; case counts

  struct Row {
    Strings tags;
    std::optional<std::string> want;
  };
  // A ticker wins wherever it stands, so CL is chosen from third place. With no ticker the first
  // tag is used, and with no tags there is no instrument. Capitals do not decide it: es is taken
  // over Macro.
  const Row rows[] = {
      {{"oil-supply", "geo:ru", "CL"}, "CL"},
      {{"geo:ru", "oil-supply"}, "geo:ru"},
      {{"Macro", "es"}, "es"},
      {{}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(news::pick_instrument(r.tags), r.want);
}

namespace {

// Ids, times and titles all carry k, so no two headlines are alike. For n = 4 the market headlines
// are k = 0 and 3, which is how the tests below know what the keyword path must keep.
std::vector<MarketEvent> headlines(std::size_t n) {
  std::vector<MarketEvent> out;
  for (std::size_t k = 0; k < n; ++k) {
    MarketEvent e;
    e.id = "h" + std::to_string(k);
    e.time = 1'700'000'000 + static_cast<std::int64_t>(k);
    e.quality = "minute";
    // Every third a market headline, the rest not: the keyword path keeps a third.
    e.title = k % 3 == 0 ? "Crude oil jumps " + std::to_string(k) : "Local bakery opens " + std::to_string(k);
    e.category = "markets";
    e.source = "Wire";
    out.push_back(std::move(e));
  }
  return out;
}

// Message 0 holds the system text, message 1 the numbered headlines.
std::string user_text(const fakes::Req& r) { return r.json()["messages"][1]["content"].get<std::string>(); }

}  // namespace

class RelevanceWire : public NewsFixture {
 protected:
  // Each call gets a new client, but the RELEVANCE_LLM_OK flag carries over from one call to the
  // next, as it does between sweeps.
  std::vector<MarketEvent> judge(std::vector<MarketEvent> fresh) {
    news::FeedClient client;
    return fakes::run(news::judge_fresh(client, std::move(fresh)));
  }
};

// 25 headlines make chunks of 12, 12 and 1. Numbering restarts in each chunk, so the headline with
// k = 24 is sent as number 0.
TEST_F(RelevanceWire, ChunksOfTwelveOneAfterAnother) {
  auto kept = judge(headlines(25));
  auto reqs = fake.chat().requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The last line has no line break after it, hence the one added.
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };
  EXPECT_EQ(lines(user_text(reqs[0])), 12);
  EXPECT_EQ(lines(user_text(reqs[1])), 12);
  EXPECT_EQ(user_text(reqs[2]), "0. Crude oil jumps 24");
  const auto body = reqs[0].json();
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], news::judge_system_text());
  EXPECT_FALSE(reqs[0].has_header("Authorization"));  // no key set
  // The fake finds every headline relevant with the theme macro.
  ASSERT_EQ(kept.size(), 25u) << log_text();
  EXPECT_EQ(kept[0].tags, (Strings{"macro"}));
  // With macro as the only tag, the instrument falls back to a theme.
  EXPECT_EQ(kept[0].instrument, "macro");
  EXPECT_EQ(kept[0].reason, "fake verdict");
  EXPECT_EQ(logged("LLM unavailable"), 0u);
}

// The reply lists verdict 1 before verdict 0 and wraps the array in chatter: verdicts are matched
// by their i, not by position, and the text around the brackets is cut off first.
TEST_F(RelevanceWire, VerdictPathDropsIrrelevantAndMergesTags) {
  auto fresh = headlines(2);
  fresh[0].tags = {"energy-majors"};
  fake.chat().push(fakes::ChatFake::reply(
      "Here you go: [{\"i\":1,\"relevant\":false},{\"i\":0,\"relevant\":true,\"tickers\":[\"nvda\",\"$X\"],"
      "\"themes\":[\"Semiconductors\"],\"reason\":\"chips\"}] Done."));
  auto kept = judge(fresh);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "h0");
  // The tag the headline came with stays in front, and the model's accepted tags follow in their
  // normal form.
  EXPECT_EQ(kept[0].tags, (Strings{"energy-majors", "NVDA", "semiconductors"}));
  // The ticker is chosen although energy-majors stands first.
  EXPECT_EQ(kept[0].instrument, "NVDA");
  EXPECT_EQ(kept[0].reason, "chips");
  EXPECT_EQ(logged("relevance: rejected 1 tag(s) outside the vocabulary: $X"), 1u) << log_text();
}

// The fallback covers the whole chunk: a reply with wrong indices is not used in part or shifted
// into place. If the first row's three verdicts were believed, all three headlines would stay; the
// keyword test keeps one.
TEST_F(RelevanceWire, FailuresTakeTheKeywordPath) {
  news::testing::set_judge_timeout(std::chrono::seconds(1));
  struct Row {
    const char* name;
    fakes::Resp reply;
    const char* log_part;
  };
  // Indices 1 to 3 are the right number of verdicts but do not cover 0 to 2. The last row answers
  // after 3 s, past the 1 s time-out set above, so it fails by waiting and not by its content.
  const Row rows[] = {
      {"indices from 1",
       fakes::ChatFake::reply(R"([{"i":1,"relevant":true},{"i":2,"relevant":true},{"i":3,"relevant":true}])"),
       "relevance: 3 verdicts for 3 headlines with misaligned indices"},
      {"fewer verdicts", fakes::ChatFake::reply(R"([{"i":0,"relevant":true}])"),
       "relevance: 1 verdicts for 3 headlines with misaligned indices"},
      {"true as text", fakes::ChatFake::reply(R"([{"i":0,"relevant":"true"}])"), "LLM unavailable"},
      {"status 500", fakes::ChatFake::reply("", 500), "LLM unavailable (HTTP status server error (500"},
      {"not JSON", fakes::Resp::text("<html>busy</html>"), "LLM unavailable (invalid JSON"},
      {"slow reply", fakes::ChatFake::reply("[]").after(std::chrono::milliseconds(3000)), "LLM unavailable ("},
  };
  for (const auto& r : rows) {
    // The unavailable line is written only when the flag turns from true to false, so without this
    // the later rows would log nothing.
    news::RELEVANCE_LLM_OK = true;
    {
      std::lock_guard lk(mu);
      // Emptied so that the count of 1 below belongs to this row alone.
      lines.clear();
    }
    fake.chat().push(r.reply);
    auto kept = judge(headlines(3));
    // The keyword path keeps the market headline only, with no instrument (no tags).
    ASSERT_EQ(kept.size(), 1u) << r.name;
    EXPECT_EQ(kept[0].title, "Crude oil jumps 0") << r.name;
    EXPECT_EQ(kept[0].instrument, std::nullopt) << r.name;
    EXPECT_EQ(kept[0].reason, std::nullopt) << r.name;
    EXPECT_EQ(logged(r.log_part), 1u) << r.name << "\n" << log_text();
  }
}

// The flag silences repeats but does not stop the attempts: 3 chunks and then 1 make 4 requests
// and one line. The return is announced once as well, though 13 headlines make two chunks that
// succeed.
TEST_F(RelevanceWire, UnavailableIsLoggedOnceAcrossSweeps) {
  fake.chat().set_default([](const fakes::Req&) { return fakes::ChatFake::reply("", 503); });
  judge(headlines(25));                // three failing chunks
  judge(headlines(5));                 // and another sweep
  EXPECT_EQ(fake.chat().count(), 4u);  // every chunk still tries
  EXPECT_EQ(logged("relevance: LLM unavailable ("), 1u) << log_text();
  EXPECT_FALSE(news::RELEVANCE_LLM_OK.load());
  fake.chat().set_default(&fakes::ChatFake::aligned_verdicts);
  judge(headlines(13));
  EXPECT_EQ(logged("relevance: local AI back on; scoring with the model again"), 1u) << log_text();
  EXPECT_TRUE(news::RELEVANCE_LLM_OK.load());
}

TEST_F(RelevanceWire, AiOffSendsNothing) {
  lode::config::set_ai_enabled(false);
  auto kept = judge(headlines(4));
  // Switched off in the settings, the judge goes straight to the keyword test without trying the
  // model.
  EXPECT_EQ(fake.chat().count(), 0u);
  EXPECT_EQ(kept.size(), 2u);  // "Crude oil jumps 0" and "... 3"
  EXPECT_EQ(logged("relevance: LLM unavailable (local AI is off); keyword fallback until AI is back on"), 1u)
      << log_text();
  // No fresh headlines: no request, no record, the flag as it was.
  EXPECT_TRUE(judge({}).empty());
  EXPECT_FALSE(news::RELEVANCE_LLM_OK.load());
}

// The counterpart of the request without a key above, which must carry no Authorization header at
// all.
TEST_F(RelevanceWire, KeyGoesToThisMachine) {
  key("sk-test-0123456789");
  judge(headlines(1));
  ASSERT_EQ(fake.chat().count(), 1u);
  EXPECT_EQ(fake.chat().requests()[0].header("Authorization"), "Bearer sk-test-0123456789");
}

// A redirect is the HTTP layer's to judge: the headlines are sent once and never on, to
// another host, over plain http or back to the same server, with or without the key; the
// chunk falls back to the keyword test.
TEST_F(RelevanceWire, ARedirectedRequestIsSentOnceAndGoesNowhereElse) {
  fakes::HttpServer other;
  // Answers with good verdicts, so a redirect that was followed would succeed quietly; only the
  // request count at the end can give it away.
  other.fallback([](const fakes::Req& r) { return fakes::ChatFake::aligned_verdicts(r); });
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/v1/chat/completions";
  struct Row {
    std::string location;
    int code;
  };
  // 307 and 308 ask for the same method and body again, whereas clients commonly turn a POST into
  // a GET on 302. The relative address leads back to the first server, where a second request
  // would show as before + 2.
  const Row rows[] = {{elsewhere, 307}, {elsewhere, 308}, {elsewhere, 302}, {"/v1/chat/completions", 307}};
  // The run without a key must come first, since a key once set stays for the rest of the test.
  for (const char* with : {"", "sk-test-0123456789"}) {
    if (*with) key(with);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.location + " " + std::to_string(r.code) + (*with ? " keyed" : ""));
      // The counter runs on through all eight cases, so each one measures from its own start.
      const auto before = fake.chat().count();
      // Set back to true so that false at the end of the case is the work of this redirect and not
      // of the one before.
      news::RELEVANCE_LLM_OK = true;
      fake.chat().push(fakes::Resp::redirect(r.location, r.code));
      auto kept = judge(headlines(1));
      EXPECT_EQ(fake.chat().count(), before + 1);
      EXPECT_EQ(kept.size(), 1u);  // "Crude oil jumps 0", by the keyword test
      EXPECT_FALSE(news::RELEVANCE_LLM_OK.load());
    }
  }
  EXPECT_EQ(other.request_count(), 0u) << other.last().target;
  EXPECT_GE(logged("a redirect; the request was not sent on"), 1u) << log_text();
  // Searched in the full log, so the key may not appear in any captured line, the redirect
  // warnings included.
  EXPECT_EQ(log_text().find("sk-test-0123456789"), std::string::npos);
}

// A model composing its verdict sends nothing until it is done: the judge waits that out up
// to its own time-out, not the client's no-data limit. The no-data limit shortened to 1 s
// stands for its 60 s, and a model answering after 2.5 s for one answering after 90 s; the
// judge keeps a time-out past the real limit (so the shortening does not reach it).
TEST_F(RelevanceWire, AModelQuietLongerThanTheNoDataLimitIsWaitedFor) {
  lode::net::testing::set_default_stall_limit(std::chrono::seconds(1));
  news::testing::set_judge_timeout(std::chrono::seconds(90));
  // 2.5 s of silence is well past the shortened 1 s limit, so this reply arrives only if the
  // judge's own time-out is the one that governs.
  fake.chat().set_default(
      [](const fakes::Req& r) { return fakes::ChatFake::aligned_verdicts(r).after(std::chrono::milliseconds(2500)); });
  auto kept = judge(headlines(3));
  // Restored before the first ASSERT, which could leave the test early and pass the 1 s limit on
  // to later tests.
  lode::net::testing::set_default_stall_limit(std::nullopt);
  // All three kept, with the fake's reason, means the model judged them: the keyword test would
  // have kept one and given no reason.
  ASSERT_EQ(kept.size(), 3u) << log_text();
  EXPECT_EQ(kept[0].reason, "fake verdict");
  EXPECT_EQ(logged("LLM unavailable"), 0u) << log_text();
}
