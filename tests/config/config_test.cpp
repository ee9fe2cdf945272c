/*
 * Checks where each setting comes from: the stored record first, then the environment, then a
 * default or, for the LLM URL, a probe of loopback ports. The tables set up state through setters,
 * the environment or the record itself, call the lookup and compare. All of this state belongs to
 * the process, so rows start from a reset. The discovery tests hold real sockets and count probe
 * passes to tell a cached answer from a new one.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "config/config.hpp"
#include "config/config_env.hpp"

namespace {

using namespace lode::config;
namespace hooks = lode::config::testing;
using configtest::CleanConfig;
using Opt = std::optional<std::string>;

// ---- source order and trimming --------------------------------------------------------

struct LookupCase {
  const char* what;
  std::function<void()> arrange;
  std::function<Opt()> lookup;
  Opt want;
};

void env(const char* name, const char* value) { ::setenv(name, value, 1); }
// Writes the field directly, under the record's mutex, and so bypasses the setters. That lets a
// test store text a setter would not keep, such as only spaces, and leaves the keychain out of it.
void record(std::optional<std::string> Config::*field, const char* value) {
  std::lock_guard lk(CONFIG().mu);
  CONFIG().cfg.*field = value;
}

// These wrappers give the lookups one return type, so that they fit LookupCase::lookup and compare
// with an optional.
Opt model() { return llm_model(); }
Opt kronos() { return kronos_url(); }
Opt backtest() { return backtest_url(); }

class ConfigLookups : public CleanConfig {};

TEST_F(ConfigLookups, SourceOrderDefaultsAndTrimming) {
  // Only a missing or non-UTF-8 variable falls through to the default. An empty one is a value, so
  // an empty LODESTONE_KRONOS_URL yields "" and not port 8766, and spaces around a model or URL
  // are kept.
  const std::vector<LookupCase> cases = {
      {"model default", [] {}, model, "hermes3"},
      {"model from env", [] { env("LODESTONE_LLM_MODEL", "qwen"); }, model, "qwen"},
      {"model record beats env",
       [] {
         env("LODESTONE_LLM_MODEL", "qwen");
         // The empty URL stores nothing, so this call records the model alone.
         set_llm("", "mistral");
       },
       model, "mistral"},
      {"model env not UTF-8 counts as unset", [] { env("LODESTONE_LLM_MODEL", "\xff\xfe"); }, model, "hermes3"},
      {"model env untrimmed", [] { env("LODESTONE_LLM_MODEL", " m "); }, model, " m "},
      {"kronos default", [] {}, kronos, "http://localhost:8766"},
      {"kronos env empty is the empty text", [] { env("LODESTONE_KRONOS_URL", ""); }, kronos, ""},
      {"kronos record beats env",
       [] {
         env("LODESTONE_KRONOS_URL", "http://env:1");
         set_kronos_url("http://rec:2");
       },
       kronos, "http://rec:2"},
      {"backtest default", [] {}, backtest, "http://localhost:8768"},
      {"backtest ignores setters",
       [] {
         set_kronos_url("http://k:1");
         set_llm("http://l:1", "m");
       },
       backtest, "http://localhost:8768"},
      {"backtest from env", [] { env("LODESTONE_BACKTEST_URL", "http://bt:9"); }, backtest, "http://bt:9"},
      {"llm url record beats env",
       [] {
         env("LODESTONE_LLM_URL", "http://env:1/v1");
         set_llm("http://rec:2/v1", "");
       },
       [] { return Opt(llm_url()); }, "http://rec:2/v1"},
      {"llm url from env, untrimmed", [] { env("LODESTONE_LLM_URL", " http://env:1/v1"); },
       [] { return Opt(llm_url()); }, " http://env:1/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again by hand for each row, so that variables and setters from the row before do not
    // decide this one.
    SetUp();
    c.arrange();
    EXPECT_EQ(c.lookup(), c.want);
    TearDown();
  }
}

TEST_F(ConfigLookups, KeysTrimUnicodeWhiteSpaceAndEmptyIsAbsent) {
  struct Key {
    const char* var;
    std::optional<std::string> Config::*field;
    Opt (*lookup)();
  };
  const Key keys[] = {{"LODESTONE_LLM_KEY", &Config::llm_key, llm_key},
                      {"DATABENTO_API_KEY", &Config::databento_key, databento_key},
                      {"POLYGON_API_KEY", &Config::polygon_key, polygon_key}};
  struct Case {
    const char* what;
    const char* rec;  // null: absent
    const char* env;  // null: unset
    Opt want;
  };
  // The source is chosen by presence and the text is trimmed afterwards. A record of "  " is
  // therefore chosen over the variable "env", trims to nothing and gives nullopt, with no second
  // look at the environment.
  const Case cases[] = {
      {"nothing", nullptr, nullptr, std::nullopt},
      {"env spaces around", nullptr, "  k1 \t\n", "k1"},
      {"env Unicode spaces around", nullptr, "\u00a0\u3000k2\u2028\u0085", "k2"},
      {"env inner spaces kept", nullptr, " a b ", "a b"},
      {"env only spaces", nullptr, " \u2003 ", std::nullopt},
      {"env empty", nullptr, "", std::nullopt},
      {"env not UTF-8", nullptr, "k\xff", std::nullopt},
      {"record beats env", "rec", "env", "rec"},
      {"record trimmed", " rec\u00a0", "env", "rec"},
      {"record present but empty hides env", "", "env", std::nullopt},
      {"record only spaces hides env", "  ", "env", std::nullopt},
  };
  // Three keys by eleven cases: all the keys must follow the same rule.
  for (const auto& k : keys) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.var) + ": " + c.what);
      SetUp();
      // Tests the pointer, not the text: "" is stored as a record that is present but empty.
      if (c.rec) record(k.field, c.rec);
      if (c.env) env(k.var, c.env);
      EXPECT_EQ(k.lookup(), c.want);
      TearDown();
    }
  }
}

TEST_F(ConfigLookups, AiSwitchStartsOnAndFollowsSetter) {
  EXPECT_TRUE(ai_enabled());
  set_ai_enabled(false);
  EXPECT_FALSE(ai_enabled());
  set_ai_enabled(true);
  EXPECT_TRUE(ai_enabled());
}

// ---- URL acceptance -------------------------------------------------------------------

TEST_F(ConfigLookups, UrlAcceptanceStoresAcceptedUrlsAsTyped) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // The parsing is lenient about form: missing slashes, backslashes and surrounding spaces pass.
  // It is strict about the host and port: 4294967295 is the largest 32-bit IPv4 address and
  // passes, 4294967296 is one too many, and port 99999 exceeds 65535.
  const Case cases[] = {
      {"http://localhost:11434/v1/chat/completions", true},
      {"https://api.example.com/v1", true},
      {"HTTP://LocalHost:1234/V1", true},
      {"HtTpS://example.com", true},
      {" http://example.com/a b ", true},
      {"http:example.com", true},
      {"http:\\\\example.com\\x", true},
      {"http://user:pw@example.com/", true},
      {"http://[::1]:8080/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://4294967295/", true},
      {"http://example.com:/", true},
      {"ftp://example.com/file", false},
      {"localhost:8080", false},
      {"127.0.0.1:8080/v1", false},
      {"", false},
      {"   ", false},
      {"//example.com/v1", false},
      {"http://", false},
      {"http:///", false},
      {"http://exa mple.com", false},
      {"http://example.com:99999", false},
      {"http://example.com:8a", false},
      {"http://[::1/", false},
      {"http://1.2.3.256/", false},
      {"http://4294967296/", false},
      {"http://%zz/", false},
      {"http://a<b/", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    hooks::reset();
    // Known earlier values make a refusal visible: a refused URL must leave these in place, while
    // an accepted one replaces them.
    set_llm("http://before/v1", "before");
    set_kronos_url("http://before:1");
    set_llm(c.url, "after");
    set_kronos_url(c.url);
    EXPECT_EQ(acceptable_url(c.url), c.accepted);
    EXPECT_EQ(llm_url(), c.accepted ? c.url : "http://before/v1");
    EXPECT_EQ(kronos_url(), c.accepted ? c.url : "http://before:1");
    // The model is decided on its own, whatever became of the URL.
    EXPECT_EQ(llm_model(), "after");
  }
}

// Each argument of set_llm is skipped on its own when empty: the first call sets only the model,
// the second only the URL.
TEST_F(ConfigLookups, EmptyModelLeavesModelUnchanged) {
  set_llm("", "first");
  set_llm("http://x/v1", "");
  EXPECT_EQ(llm_model(), "first");
  EXPECT_EQ(llm_url(), "http://x/v1");
}

// ---- discovery ------------------------------------------------------------------------

// A loopback port held by this test: bound (so nothing else takes it) and refusing
// connections until listen() is called.
struct Port {
  int fd = -1;
  std::uint16_t port = 0;
  Port() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one; getsockname below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Nothing calls accept: the kernel completes a connection into the backlog, which is enough for
  // a probe to succeed.
  void listen() { ASSERT_EQ(::listen(fd, 4), 0); }
  ~Port() { ::close(fd); }
  // Must match the text that discovery builds, since the tests compare whole URLs.
  std::string url() const { return "http://localhost:" + std::to_string(port) + "/v1/chat/completions"; }
};

class ConfigDiscovery : public CleanConfig {};

TEST_F(ConfigDiscovery, PicksTheFirstListeningPortInOrder) {
  // a and b are bound but refuse connections, so discovery has to pass over them and stop at c,
  // although d listens too.
  Port a, b, c, d;
  c.listen();
  d.listen();
  hooks::set_discovery_ports({a.port, b.port, c.port, d.port});
  EXPECT_EQ(llm_url(), c.url());

  // An outcome stays cached for eight seconds, so without a fresh start c could still be the
  // answer.
  hooks::reset();
  hooks::set_discovery_ports({a.port, b.port, d.port});
  EXPECT_EQ(llm_url(), d.url());
}

TEST_F(ConfigDiscovery, NothingListeningYieldsLocalServerUrl) {
  Port a, b;
  hooks::set_discovery_ports({a.port, b.port});
  // The fallback names port 8767 although only a and b were probed.
  EXPECT_EQ(llm_url(), "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(llm_model(), "hermes3");
}

TEST_F(ConfigDiscovery, OutcomeIsCachedForEightWholeSeconds) {
  // The clock stands still but for the steps below, so a slow machine ages nothing.
  const auto frozen = std::chrono::steady_clock::now();
  lode::clock::testing::set_mono([frozen] { return frozen; });
  Port a, b;
  hooks::set_discovery_ports({a.port, b.port});
  // The counter is read first and compared by difference, as earlier tests may have raised it.
  const auto passes = hooks::discovery_passes();
  EXPECT_EQ(llm_url(), "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(hooks::discovery_passes(), passes + 1);

  // A server that starts within the 8 s is not seen: "no port" is cached too.
  b.listen();
  EXPECT_EQ(llm_url(), "http://localhost:8767/v1/chat/completions");
  // The age is cut to whole seconds: 7999 ms counts as 7, still below 8. One more millisecond
  // makes 8000 and ends the cache.
  lode::clock::testing::advance(std::chrono::milliseconds(7999));  // age 7 whole seconds
  EXPECT_EQ(llm_url(), "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(hooks::discovery_passes(), passes + 1);

  lode::clock::testing::advance(std::chrono::milliseconds(1));  // age 8 s: probe again
  EXPECT_EQ(llm_url(), b.url());
  EXPECT_EQ(hooks::discovery_passes(), passes + 2);
  // Gives the real clock back, or later tests would run on the frozen one.
  lode::clock::testing::reset();
}

TEST_F(ConfigDiscovery, RecordAndEnvironmentSkipDiscovery) {
  Port a;
  // This port would be found by a probe, so the unchanged pass count at the end shows that none
  // was made.
  a.listen();
  hooks::set_discovery_ports({a.port});
  const auto passes = hooks::discovery_passes();
  ::setenv("LODESTONE_LLM_URL", "", 1);
  EXPECT_EQ(llm_url(), "");  // set but empty is used as it is
  set_llm("http://rec/v1", "");
  EXPECT_EQ(llm_url(), "http://rec/v1");
  EXPECT_EQ(hooks::discovery_passes(), passes);
}

}  // namespace
