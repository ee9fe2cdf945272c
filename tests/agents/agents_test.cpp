// The AI desk: desk rows, the exact user messages and report block, the eight requests
// of one analysis in order, the desk chat through the agent service or the model.
#include "agents/agents.hpp"

#include "../llm/ai_fixture.hpp"

namespace agents = lode::agents;
using fakes::ChatFake;
using fakes::Json;
using fakes::Resp;

using AgentsAnalysis = AiFixture;
using AgentsChat = AiFixture;

// The kind is matched by exact text: "FX" in capitals and the unlisted "stocks" fall back to the
// futures profile, just as a missing kind does. Only lower-case "fx" reaches the FX desk.
TEST(AgentsProfile, KindToLabelAndPrompts) {
  struct Row {
    std::optional<std::string> kind;
    const char* label;
    const char* prompt_part;
  };
  const Row rows[] = {
      {std::nullopt, "Contract", "CME futures desk"},
      {"futures", "Contract", "CME futures desk"},
      {"FX", "Contract", "CME futures desk"},
      {"stocks", "Contract", "CME futures desk"},
      {"fx", "Pair", "on an FX desk"},
      {"crypto", "Market", "on a crypto desk"},
      {"equity", "Symbol", "on an equity desk"},
  };
  for (const auto& r : rows) {
    const auto& p = agents::profile_for(r.kind);
    EXPECT_EQ(p.label, r.label) << r.kind.value_or("(none)");
    EXPECT_NE(p.prompts[0].find(r.prompt_part), std::string_view::npos);
  }
  // Pins the position as well as the wording: the news prompt has to stay third, because the
  // analysis sends the prompts by index.
  EXPECT_TRUE(agents::profile_for("equity").prompts[2].starts_with("You are the News Analyst on an equity desk."));
}

// Compares whole strings, so a changed blank line or closing sentence fails here. The report block
// is built once and fed to the researcher message, which shows that the two layouts fit together
// without an extra line break.
TEST(AgentsMessages, Layouts) {
  EXPECT_EQ(agents::analyst_message("Pair", "EURUSD", "ctx"),
            "Pair: EURUSD\n\nDesk context:\nctx\n\nGive your read.\n\nKeep it to 3-4 sentences.");
  const std::string reports = agents::report_block({{"A", "one"}, {"B", "two"}});
  EXPECT_EQ(reports, "[A]\none\n\n[B]\ntwo");
  EXPECT_EQ(agents::researcher_message("Contract", "CL", reports),
            "Contract: CL\n\nAnalyst reports:\n[A]\none\n\n[B]\ntwo\n\nKeep it to 3-4 sentences.");
  EXPECT_EQ(agents::trader_message("Contract", "CL", "R", "up", "down"),
            "Contract: CL\n\nAnalyst reports:\nR\n\nBull case:\nup\n\nBear case:\ndown\n\nKeep it to 3-4 sentences.");
  EXPECT_EQ(agents::risk_message("Market", "BTC", "LONG"),
            "Market: BTC\n\nProposed trade:\nLONG\n\nKeep it to 3-4 sentences.");
}

TEST_F(AgentsAnalysis, EightRequestsInOrderWithTrimmedReplies) {
  // Each reply carries its number, so a text in the result tells which request it came from.
  chat.number_replies();
  // The contract is a futures one but the kind is "fx", so the expected label is "Pair": the
  // profile follows the kind and not the symbol.
  auto got = fakes::run(agents::analyze("ES · E-mini", "ctx", std::string("fx")));
  ASSERT_TRUE(got.ok()) << got.message();
  const Json j = agents::to_json(*got);
  // Parsing and dumping the expected text removes its line breaks and indents, leaving both sides
  // in the same compact form.
  EXPECT_EQ(j.dump(), Json::parse(R"({"contract":"ES · E-mini","analysts":[
      {"role":"Fundamentals Analyst","text":"fake reply 1"},{"role":"Sentiment Analyst","text":"fake reply 2"},
      {"role":"News / Macro Analyst","text":"fake reply 3"},{"role":"Technical Analyst","text":"fake reply 4"}],
      "bull":"fake reply 5","bear":"fake reply 6","decision":"fake reply 7","risk":"fake reply 8"})")
                          .dump());
  auto reqs = chat.requests();
  // Stops the test on a wrong count, since the loop below indexes eight entries.
  ASSERT_EQ(reqs.size(), 8u);
  const std::string reports =
      "[Fundamentals Analyst]\nfake reply 1\n\n[Sentiment Analyst]\nfake reply 2\n\n[News / Macro Analyst]\nfake "
      "reply 3\n\n[Technical Analyst]\nfake reply 4";
  const auto& fx = agents::profile_for("fx");
  // The first four system prompts come from the FX profile, and the last four are shared by all
  // kinds.
  const std::string systems[] = {std::string(fx.prompts[0]),         std::string(fx.prompts[1]),
                                 std::string(fx.prompts[2]),         std::string(fx.prompts[3]),
                                 std::string(agents::kBullPrompt),   std::string(agents::kBearPrompt),
                                 std::string(agents::kTraderPrompt), std::string(agents::kRiskPrompt)};
  // Shows how answers feed later requests: replies 1 to 4 form the reports, 5 and 6 reach the
  // trader as bull and bear case, and 7 reaches the risk check as the proposed trade.
  const std::string users[] = {agents::analyst_message("Pair", "ES · E-mini", "ctx"),
                               agents::analyst_message("Pair", "ES · E-mini", "ctx"),
                               agents::analyst_message("Pair", "ES · E-mini", "ctx"),
                               agents::analyst_message("Pair", "ES · E-mini", "ctx"),
                               agents::researcher_message("Pair", "ES · E-mini", reports),
                               agents::researcher_message("Pair", "ES · E-mini", reports),
                               agents::trader_message("Pair", "ES · E-mini", reports, "fake reply 5", "fake reply 6"),
                               agents::risk_message("Pair", "ES · E-mini", "fake reply 7")};
  for (std::size_t i = 0; i < 8; ++i) {
    // Members in name order, temperature 0.4, the exact messages.
    const std::string want = lode::llm::request_body("test-model", {{"system", systems[i]}, {"user", users[i]}}, 0.4);
    // Bodies are compared as text, so the order of members counts too. The index in the message
    // names the step that differs.
    EXPECT_EQ(reqs[i].body, want) << i;
  }
}

TEST_F(AgentsAnalysis, ThirdFailureEndsAfterExactlyThree) {
  chat.push(ChatFake::reply("a"));
  chat.push(ChatFake::reply("b"));
  // The third reply is valid JSON with an empty choices list, so the failure comes from its
  // content and not from the connection.
  chat.push(Resp::json({{"choices", Json::array()}}));
  auto got = fakes::run(agents::analyze("CL", "ctx", std::nullopt));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "empty LLM response");
  // Three requests mean that the failed one isn't repeated and the five after it are never sent.
  EXPECT_EQ(chat.count(), 3u);
}

TEST_F(AgentsAnalysis, CommandsRefuseWhileAiIsOff) {
  lode::config::set_ai_enabled(false);
  // Both commands get complete arguments, so the refusal can only come from the switch and not
  // from a missing field.
  for (const char* line : {R"({"cmd":"run_analysis","args":{"contract":"CL","context":"c"}})",
                           R"({"cmd":"agent_chat","args":{"messages":[{"role":"user","content":"hi"}]}})"}) {
    const Json req = Json::parse(line);
    auto got = call(req["cmd"].get<std::string>(), req["args"].dump());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), "Local AI is off");
  }
  // The refusal has to come before any request, so the model must have seen nothing.
  EXPECT_EQ(chat.count(), 0u);
}

TEST_F(AgentsChat, AgentServiceCases) {
  fakes::HttpServer agent;
  struct Row {
    const char* name;
    std::optional<Resp> answer;  // none: the variable is empty
    bool trailing_slash;
    std::string want;
    std::size_t warnings;
    const char* warning_part;
  };
  // The first row shows that the agent's reply is passed on untrimmed and that extra slashes after
  // the address still lead to /chat. The next four are failures of the service, each falling back
  // to the model with one warning. An empty variable counts as no service, so there the model
  // answers without a warning.
  const std::vector<Row> rows = {
      {"reply", Resp::json({{"reply", "  agent reply \n"}}), true, "  agent reply \n", 0, ""},
      {"no reply", Resp::json({{"answer", "x"}}), false, "model", 1, "agent sidecar returned no reply"},
      {"number reply", Resp::json({{"reply", 3}}), false, "model", 1, "agent sidecar returned no reply"},
      {"status", Resp::json({{"reply", "x"}}, 502), false, "model", 1, "502 Bad Gateway"},
      {"not json", Resp::text("hi"), false, "model", 1, "agent sidecar failed"},
      {"empty variable", std::nullopt, false, "model", 0, ""},
  };
  for (const auto& r : rows) {
    // Log lines are counted per row, so those of the row before must go first.
    lines.clear();
    // The first row never uses its model reply, which stays queued. That does no harm, as each row
    // queues the same text.
    chat.push(ChatFake::reply("model"));
    if (r.answer) {
      // The handler holds its own copy of the answer: rows is declared after agent and so is
      // destroyed first, while the server still exists.
      agent.on("POST", "/chat", [a = *r.answer](const fakes::Req&) { return a; });
      ::setenv("LODESTONE_AGENT_URL", (agent.url() + (r.trailing_slash ? "//" : "")).c_str(), 1);
    } else {
      ::setenv("LODESTONE_AGENT_URL", "", 1);
    }
    // One server serves all rows, so requests are counted from here and not from zero.
    const std::size_t before = agent.request_count();
    auto got = fakes::run(agents::desk_chat({{"user", "hi"}}));
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.message();
    EXPECT_EQ(*got, r.want) << r.name;
    EXPECT_EQ(logged("agent sidecar failed ("), r.warnings) << r.name;
    if (r.warnings) EXPECT_EQ(logged(r.warning_part), 1u) << r.name;
    if (r.answer) {
      ASSERT_EQ(agent.request_count(), before + 1) << r.name;
      EXPECT_EQ(agent.last().path, "/chat");
      EXPECT_EQ(agent.last().json(), Json::parse(R"({"messages":[{"role":"user","content":"hi"}]})"));
    } else {
      EXPECT_EQ(agent.request_count(), before);
    }
  }
}

TEST_F(AgentsChat, KeyNeverGoesToTheAgentService) {
  // A key has to be set for the missing header below to mean anything.
  key("sk-secret");
  fakes::HttpServer agent;
  agent.on("POST", "/chat", [](const fakes::Req&) { return Resp::json({{"reply", "r"}}); });
  ::setenv("LODESTONE_AGENT_URL", agent.url().c_str(), 1);
  ASSERT_TRUE(fakes::run(agents::desk_chat({{"user", "hi"}})).ok());
  EXPECT_FALSE(agent.last().has_header("Authorization"));
}

TEST_F(AgentsChat, WithoutTheServiceTheModelAnswersUntrimmed) {
  chat.push(ChatFake::reply("\n raw \n"));
  auto got = fakes::run(agents::desk_chat({{"user", "hi"}}));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "\n raw \n");
  // The desk chat runs at 0.5, where the analysis requests use 0.4.
  EXPECT_EQ(chat.requests()[0].json()["temperature"], 0.5);
}

TEST_F(AgentsChat, AnyRoleReachesTheModelAsSent) {
  chat.push(ChatFake::reply("ok"));
  auto got = call("agent_chat", R"({"messages":[{"role":"system","content":"s"},{"role":"weird","content":"w"},)"
                                R"({"role":"tool","content":"t"},{"role":"user","content":"u"}]})");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, "ok");
  ASSERT_EQ(chat.count(), 1u);
  const Json sent = chat.requests()[0].json()["messages"];
  // Four messages in and four out: no system prompt is added and no unfamiliar role is dropped or
  // merged.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1]["role"], "weird");
  EXPECT_EQ(sent[2]["role"], "tool");
}

TEST_F(AgentsChat, QuietModelAndAgentServiceAreWaitedFor) {
  // Has to stay in scope for the whole test, as both halves depend on the shortened limit.
  ShortNoDataLimit quick;
  // The agent service thinks longer than the no-data limit before it answers.
  fakes::HttpServer agent;
  agent.on("POST", "/chat", [](const fakes::Req&) { return Resp::json({{"reply", "agent"}}).after(kThinking); });
  ::setenv("LODESTONE_AGENT_URL", agent.url().c_str(), 1);
  auto via_agent = call("agent_chat", R"({"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(via_agent.ok()) << via_agent.message();
  EXPECT_EQ(*via_agent, "agent");
  // The right reply alone isn't enough: no warning and no model request show that the slow service
  // was waited for and not given up on.
  EXPECT_EQ(logged("agent sidecar failed"), 0u);
  EXPECT_EQ(chat.count(), 0u);

  // So does the model, with no agent service.
  ::unsetenv("LODESTONE_AGENT_URL");
  chat.push(ChatFake::reply_slow("model", kThinking));
  auto direct = call("agent_chat", R"({"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(direct.ok()) << direct.message();
  EXPECT_EQ(*direct, "model");
}

TEST_F(AgentsAnalysis, AQuietModelIsWaitedForInTheMiddleOfAnAnalysis) {
  ShortNoDataLimit quick;
  chat.number_replies();
  for (int i = 1; i <= 2; ++i) chat.push(ChatFake::reply("quick " + std::to_string(i)));
  // Third in the queue, so the delay falls on the third analyst, index 2 below, with requests
  // before and after it. The later ones get numbered replies.
  chat.push(ChatFake::reply_slow("slow", kThinking));
  auto got = call("run_analysis", R"({"contract":"CL","context":"c"})");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ((*got)["analysts"][2]["text"], "slow");
  // Eight in total shows that the slow request was neither sent twice nor ended the run early.
  EXPECT_EQ(chat.count(), 8u);
}
