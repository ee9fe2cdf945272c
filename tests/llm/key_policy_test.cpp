// Where the model key may go: this machine and the known providers' API hosts only.
#include <gtest/gtest.h>

#include "llm/key_policy.hpp"
#include "news/relevance.hpp"

TEST(KeyPolicy, HostAllowsKey) {
  struct Row {
    const char* url;
    bool want;
  };
  const Row rows[] = {
      {"http://localhost:8767/v1/chat/completions", true},
      {"http://LocalHost:8767/v1/chat/completions", true},  // host names compare without case
      {"https://API.OpenAI.com/v1/chat/completions", true},
      {"http://127.0.0.1:11434/v1/chat/completions", true},
      {"http://[::1]:1234/v1/chat/completions", true},
      {"HTTP://LOCALHOST/v1", true},
      {"https://api.openai.com/v1/chat/completions", true},
      {"https://openrouter.ai/api/v1/chat/completions", true},
      {"https://eu.api.openai.com/v1", true},             // a subdomain
      {"https://api.openai.com.evil.example/v1", false},  // the entry as a prefix only
      {"https://evilapi.openai.com/v1", false},           // no dot boundary
      {"https://notopenrouter.ai/v1", false},
      {"http://192.168.1.20:8080/v1/chat/completions", false},  // a private address
      {"http://10.0.0.5/v1", false},
      {"http://127.0.0.1.nip.io/v1", false},
      {"http://user@localhost/v1", false},  // user information: no host we trust
      {"not a url", false},
      {"", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& r : rows) EXPECT_EQ(lode::llm::host_allows_key(r.url), r.want) << r.url;
}

TEST(KeyPolicy, KeyGoesOnlyOverHttpsOrToThisMachine) {
  struct Row {
    const char* url;
    bool have_key;
    bool want;
  };
  const Row rows[] = {
      {"http://localhost:8767/v1/chat/completions", true, true},
      {"http://[::1]:8767/v1/chat/completions", true, true},
      {"https://api.groq.com/openai/v1/chat/completions", true, true},
      {"http://api.groq.com/openai/v1/chat/completions", true, false},    // a provider over plain http
      {"https://api.groq.com/openai/v1/chat/completions", false, false},  // no key
      {"https://models.example/v1/chat/completions", true, false},
  };
  for (const auto& r : rows) EXPECT_EQ(lode::news::key_may_go(r.url, r.have_key), r.want) << r.url;
}
