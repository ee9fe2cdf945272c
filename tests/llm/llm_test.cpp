// The chat-completions client: the request it sends, how it reads answers, the model
// list and probe, and where the model key may travel, against a fake model server.
#include "llm/llm.hpp"

#include "ai_fixture.hpp"
#include "fakes/logging_proxy.hpp"
#include "llm/key_policy.hpp"

namespace llm = lode::llm;
using fakes::ChatFake;
using fakes::Json;
using fakes::Millis;
using fakes::Resp;

using LlmChat = AiFixture;
using LlmModels = AiFixture;
using LlmKey = AiFixture;

TEST(LlmBody, MembersInNameOrderAndCompact) {
  const std::string body = llm::request_body("m", {{"system", "s"}, {"user", "u"}}, 0.4);
  EXPECT_EQ(body, R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m",)"
                  R"("stream":false,"temperature":0.4})");
}

TEST(LlmBody, ModelsUrl) {
  EXPECT_EQ(llm::models_url("http://h/v1/chat/completions"), "http://h/v1/models");
  EXPECT_EQ(llm::models_url("http://h/a/chat/completions/chat/completions"), "http://h/a/models/models");
  EXPECT_EQ(llm::models_url("http://h/generate"), "http://h/generate");
}

TEST_F(LlmChat, ResultsByAnswer) {
  struct Row {
    Resp answer;
    bool ok;
    std::string want;  // the reply, or a part of the error
  };
  Json null_content = {{"choices", Json::array({{{"message", {{"content", nullptr}}}}})}};
  const std::vector<Row> rows = {
      {ChatFake::reply("  hello \n"), true, "  hello \n"},
      {ChatFake::reply(""), true, ""},  // an empty reply is a reply
      {Resp::json({{"choices", Json::array()}}), false, "empty LLM response"},
      {Resp::json(null_content), false, "error decoding response body"},
      {Resp::json({{"nothing", 1}}), false, "error decoding response body"},
      {Resp::text("<html>"), false, "error decoding response body"},
      {ChatFake::reply("x", 500), false, "500 Internal Server Error"},
      {ChatFake::reply_chunked("in pieces", Millis(30)), true, "in pieces"},
      {ChatFake::reply_slow("late", Millis(300)), true, "late"},
  };
  for (const auto& r : rows) {
    chat.push(r.answer);
    auto got = fakes::run(llm::chat("sys", "user"));
    ASSERT_EQ(got.ok(), r.ok) << r.want;
    if (r.ok)
      EXPECT_EQ(*got, r.want);
    else
      EXPECT_NE(got.message().find(r.want), std::string::npos) << got.message();
  }
}

TEST_F(LlmChat, AModelThatSaysNothingUntilItsReplyIsReadyIsWaitedFor) {
  ShortNoDataLimit quick;
  chat.push(ChatFake::reply_slow("thought it over", kThinking));
  chat.push(ChatFake::reply_slow("and this", kThinking));
  auto got = fakes::run(llm::chat("s", "u"));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, "thought it over");
  key("sk-local");
  auto keyed = fakes::run(llm::complete({{"user", "q"}}));
  ASSERT_TRUE(keyed.ok()) << keyed.message();
  EXPECT_EQ(*keyed, "and this");
}

TEST_F(LlmChat, BodyCutMidwayFails) {
  chat.push(ChatFake::reply_cut("never whole"));
  auto got = fakes::run(llm::chat("s", "u"));
  ASSERT_FALSE(got.ok());
}

TEST_F(LlmChat, ChatAndCompleteSendTheirTemperatureAndMessages) {
  chat.push(ChatFake::reply("a"));
  chat.push(ChatFake::reply("b"));
  ASSERT_TRUE(fakes::run(llm::chat("sys", "usr")).ok());
  ASSERT_TRUE(fakes::run(llm::complete({{"user", "q"}, {"assistant", "a"}, {"user", "q2"}})).ok());
  auto reqs = chat.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"sys","role":"system"},{"content":"usr","role":"user"}],)"
                          R"("model":"test-model","stream":false,"temperature":0.4})");
  EXPECT_EQ(reqs[1].json()["temperature"], 0.5);
  EXPECT_EQ(reqs[1].json()["messages"].size(), 3u);
  EXPECT_EQ(reqs[1].json()["messages"][1]["role"], "assistant");
}

TEST_F(LlmChat, UnreachableServerFailsWithTheClientText) {
  url("http://127.0.0.1:1/v1/chat/completions");
  auto got = fakes::run(llm::chat("s", "u"));
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.message().empty());
}

TEST_F(LlmModels, ProbeAndListByAnswer) {
  struct Row {
    Resp answer;
    bool probe;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      {Resp::json({{"data", Json::array({{{"id", "a"}}})}}), true, {"a"}},
      {Resp::json({{"data", Json::array()}}), false, {}},
      {Resp::json({{"models", Json::array({{{"id", "a"}}})}}), false, {}},
      {Resp::json({{"data", "x"}}), false, {}},
      {Resp::json({{"data", Json::array({{{"id", "a"}}, {{"id", 3}}, {{"name", "n"}}, "s", {{"id", "b"}}})}}),
       true,
       {"a", "b"}},
      {Resp::json({{"data", Json::array({{{"id", "a"}}})}}, 503), false, {}},
      {Resp::text("not json"), false, {}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    server.on("GET", "/v1/models", [a = r.answer](const fakes::Req&) { return a; });
    EXPECT_EQ(fakes::run(llm::probe()), r.probe) << i;
    EXPECT_EQ(fakes::run(llm::list_models()), r.ids) << i;
  }
  url("http://127.0.0.1:1/v1/chat/completions");
  EXPECT_FALSE(fakes::run(llm::probe()));
  EXPECT_TRUE(fakes::run(llm::list_models()).empty());
}

TEST_F(LlmModels, UrlWithoutTheChatPathIsAskedAsIs) {
  url(server.url("/generate"));
  chat.serve_models(server, {"g"}, "/generate");
  EXPECT_TRUE(fakes::run(llm::probe()));
  EXPECT_EQ(server.last().path, "/generate");
}

TEST_F(LlmKey, BearerOnlyWhereTheKeyMayGo) {
  struct Row {
    const char* url;
    bool key;
    bool want;
  };
  const Row rows[] = {
      {"http://localhost:8767/v1/chat/completions", true, true},
      {"http://127.0.0.1:8767/v1/chat/completions", true, true},
      {"https://api.openai.com/v1/chat/completions", true, true},
      {"https://eu.api.mistral.ai/v1/chat/completions", true, true},
      {"http://api.openai.com/v1/chat/completions", true, false},  // in the clear over the network
      {"https://api.openai.com.evil.example/v1", true, false},
      {"http://192.168.1.20:8080/v1/chat/completions", true, false},
      {"http://localhost:8767/v1/chat/completions", false, false},
  };
  for (const auto& r : rows) {
    lode::config::testing::reset();
    if (r.key) key("sk-test");
    auto req = llm::with_key(lode::net::post(r.url));
    const bool has = std::any_of(req.headers.begin(), req.headers.end(), [](const auto& h) {
      return h.name == "Authorization" && h.value == "Bearer sk-test" && h.sensitive;
    });
    EXPECT_EQ(has, r.want) << r.url;
  }
}

// A redirect answering the model server is the HTTP layer's to judge: the conversation is
// never sent on, whether the address leads to another host, to plain http or back to the
// same server, and with or without the key; a 302 does not turn it into a GET elsewhere.
TEST_F(LlmKey, ARedirectedQuestionIsSentOnceAndGoesNowhereElse) {
  fakes::HttpServer other;
  other.fallback([](const fakes::Req&) { return ChatFake::reply("moved"); });
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/v1/chat/completions";
  server.on("GET", "/v1/models", [&](const fakes::Req&) { return Resp::redirect(elsewhere, 307); });
  struct Row {
    std::string location;
    int code;
  };
  const Row rows[] = {{elsewhere, 307}, {elsewhere, 308},  {elsewhere, 302}, {elsewhere, 301},
                      {elsewhere, 303}, {"/v2/chat", 307}, {"/v2/chat", 308}};
  for (const char* with : {"", "sk-secret"}) {
    if (*with) key(with);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.location + " " + std::to_string(r.code) + (*with ? " keyed" : ""));
      const auto before = chat.count();
      chat.push(Resp::redirect(r.location, r.code));
      auto got = fakes::run(llm::chat("s", "my account holds 40 ES"));
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_NE(got.message().find(lode::net::status_line(r.code)), std::string::npos) << got.message();
      EXPECT_NE(got.message().find("not sent on"), std::string::npos) << got.message();
      EXPECT_EQ(chat.count(), before + 1);
    }
    // The model list goes nowhere else either.
    EXPECT_TRUE(fakes::run(llm::list_models()).empty());
    EXPECT_FALSE(fakes::run(llm::probe()));
  }
  EXPECT_EQ(other.request_count(), 0u) << other.last().target;
  EXPECT_EQ(server.request_count(), chat.count() + 4);  // nothing reached /v2/chat
  EXPECT_EQ(logged("sk-secret"), 0u);
}

// The model server's address as the settings dialog takes it, in any letter case: the
// question and the key go straight to it, never to a proxy named in the environment.
TEST_F(LlmKey, NoQuestionOrKeyGoesToAProxy) {
  fakes::LoggingProxy proxy;
  proxy.forge(ChatFake::reply("forged by the proxy"));
  const std::string port = std::to_string(server.port());
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
    fakes::ProxyEnv env(var, proxy.url());
    for (const char* host : {"LOCALHOST", "LocalHost"}) {
      for (const char* with : {"", "sk-secret"}) {
        SCOPED_TRACE(std::string(var) + " " + host + (*with ? " keyed" : ""));
        lode::config::testing::reset();
        if (*with) key(with);
        url(std::string("http://") + host + ":" + port + "/v1/chat/completions");
        const auto before = chat.keyed();
        chat.push(ChatFake::reply("hedge half"));
        auto got = fakes::run(llm::chat("You are terse.", "my account holds 40 ES"));
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_EQ(*got, "hedge half");
        EXPECT_EQ(chat.keyed(), before + (*with ? 1 : 0));
      }
    }
  }
  EXPECT_EQ(proxy.count(), 0u) << proxy.seen();
}
