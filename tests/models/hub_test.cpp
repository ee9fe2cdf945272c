// The model hub: search order and encoding, the catalogue filters from a fixture, labels
// and short counts, and the three-hour cache with its file, against the AI fake.
#include "models/hub.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/clock.hpp"
#include "fakes/ai_fake.hpp"
#include "fakes/run.hpp"
#include "hwfit/hwfit.hpp"
#include "net/endpoints.hpp"
#include "testutil.hpp"

namespace models = lode::models;
using fakes::Json;

// Checks the hub's text helpers and catalogue filters directly, and its network calls through a
// fixture that points the `hub` endpoint at a fake server. The fixture replaces process-wide
// state, namely the endpoint, the cache folder, the cached list and the hardware probes, so
// results do not depend on the host or on an earlier test. The cache test is one long sequence: a
// fetch fills memory and file, memory answers, a failed fetch falls back to the file, and at last
// only the hardware is left. Its steps depend on the clock and file left by the steps before.
class ModelHub : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are built before SetUp runs, so the fake's address and the temporary folder
    // already exist here.
    lode::net::endpoints().set("hub", fake.url());
    ::setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
    models::testing::reset_cache();
    lode::hwfit::testing::set_gpu(std::nullopt);
    // Decimal gigabytes: 16,000,000,000 bytes is what the cache test later expects as a `ram_gb`
    // of 16.0.
    lode::hwfit::testing::set_memory([] { return 16'000'000'000ull; });
    lode::hwfit::testing::set_runner(
        [](const std::string&, const std::vector<std::string>&) { return lode::hwfit::ProbeOut{}; });
  }
  // Runs even when an ASSERT ends a test early, so the replaced probes and the advanced clock do
  // not leak into the next test.
  void TearDown() override {
    lode::net::endpoints().set("hub", "");
    ::unsetenv("XDG_CACHE_HOME");
    models::testing::reset_cache();
    lode::hwfit::testing::set_runner(nullptr);
    lode::hwfit::testing::set_memory(nullptr);
    lode::hwfit::testing::reset_gpu();
    lode::clock::testing::reset();
  }
  std::filesystem::path file() const { return dir.path / "cache" / "lodestone" / "recommended.json"; }

  testutil::TempDir dir;
  fakes::AiFake fake;
};

TEST(ModelHubText, Humanize) {
  struct Row {
    std::uint64_t n;
    const char* want;
  };
  // Halves go to the even digit: 2500 is 2.5 and gives 2K, 3500 is 3.5 and gives 4K, and 1250000
  // gives 1.2M. The unit is picked before rounding, so 999500 becomes 1000K and not 1.0M.
  const Row rows[] = {{0, "0"},          {999, "999"},      {1000, "1K"},       {2500, "2K"},      {3500, "4K"},
                      {12345, "12K"},    {999499, "999K"},  {999500, "1000K"},  {999999, "1000K"}, {1000000, "1.0M"},
                      {1234567, "1.2M"}, {1250000, "1.2M"}, {25000000, "25.0M"}};
  for (const auto& r : rows) EXPECT_EQ(models::humanize(r.n), r.want) << r.n;
}

TEST(ModelHubText, LabelsAndQuants) {
  // The label is the part after the last slash, with dashes as spaces. Only the suffixes -GGUF and
  // -gguf are dropped, so the mixed-case -Gguf stays as a word.
  EXPECT_EQ(models::clean_label("someone/Qwen2.5-7B-Instruct-GGUF"), "Qwen2.5 7B Instruct");
  EXPECT_EQ(models::clean_label("a/b/Model-gguf"), "Model");
  EXPECT_EQ(models::clean_label("Model-Gguf"), "Model Gguf");
  EXPECT_EQ(models::clean_label("plain"), "plain");
  using S = models::Sibling;
  // The answer is in lower case and in its own order, q8_0 ahead of q4_k_m although the files come
  // the other way round. A split file still counts, while f16 and a name not ending in .gguf do
  // not.
  EXPECT_EQ(models::available_quants(
                {S{"x-Q4_K_M.gguf"}, S{"x-q8_0-00001-of-00003.gguf"}, S{"x-f16.gguf"}, S{"Q6_K.bin"}, S{"readme"}}),
            (std::vector<std::string>{"q8_0", "q4_k_m"}));
  EXPECT_TRUE(models::available_quants({S{"x-F16.gguf"}}).empty());
}

TEST(ModelHubFilters, CatalogueFixture) {
  auto listing = models::read_listing(fakes::AiFake::fixture("catalogue.json"));
  ASSERT_TRUE(listing.ok()) << listing.message();
  auto got = models::candidates_from(*listing);
  ASSERT_TRUE(got.ok()) << got.message();
  Json arr = Json::array();
  for (const auto& c : *got) arr.push_back(models::to_json(c));
  // Comparing the dumped text pins the order of keys as well as their values.
  EXPECT_EQ(arr.dump(),
            R"([{"id":"Qwen/Qwen2.5-7B-Instruct-GGUF","label":"Qwen2.5 7B Instruct","tag":"↓1.2M","params_b":7.0,)"
            R"("quants":["q8_0","q6_k","q5_k_m","q4_k_m"]},)"
            R"({"id":"bartowski/Llama-3.2-3B-Instruct-GGUF","label":"Llama 3.2 3B Instruct","tag":"↓5K",)"
            R"("params_b":3.0,"quants":["q4_k_m"]}])");
}

TEST(ModelHubFilters, AtMostFourteenAndNoneIsAFailure) {
  std::vector<models::HfRaw> many;
  for (int i = 0; i < 20; ++i)
    many.push_back({"qwen/Model" + std::to_string(i) + "-7B-Instruct-GGUF", 5000, 0, {"gguf"}, {{"m-Q4_K_M.gguf"}}});
  auto got = models::candidates_from(many);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 14u);
  // Twenty equal entries go in and numbers 0 to 13 come out, so the cap keeps the front of the
  // listing in its order.
  EXPECT_EQ(got->back().id, "qwen/Model13-7B-Instruct-GGUF");
  auto none = models::candidates_from({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "no usable GGUF instruct models from HF");
  EXPECT_FALSE(models::read_listing(R"([{"downloads":3}])").ok());  // an element without id
  // A lone object is refused even though it has an id: the listing must be an array.
  EXPECT_FALSE(models::read_listing(R"({"id":"x"})").ok());
}

TEST_F(ModelHub, SearchOrderAndEncoding) {
  EXPECT_TRUE(fakes::run(models::search_hf("   ")).value().empty());
  // A blank query is answered without asking the hub.
  EXPECT_EQ(fake.http.request_count(), 0u);
  auto got = fakes::run(models::search_hf("llama 3"));
  ASSERT_TRUE(got.ok()) << got.message();
  std::vector<std::string> ids;
  for (const auto& m : *got) ids.push_back(m.id);
  // GGUF repositories lead. The meta-llama one, with `gguf` false, stands third despite its
  // million downloads.
  EXPECT_EQ(ids, (std::vector<std::string>{"bartowski/Meta-Llama-3-8B-Instruct-GGUF", "someone/llama-3-tiny-GGUF",
                                           "meta-llama/Meta-Llama-3-8B-Instruct", "other/llama-3-notes"}));
  EXPECT_EQ(models::to_json((*got)[2]).dump(),
            R"({"id":"meta-llama/Meta-Llama-3-8B-Instruct","downloads":1000000,"likes":900,"gguf":false})");
  const auto req = fake.http.last();
  EXPECT_EQ(req.target,
            "/api/models?search=llama%203&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25");
  EXPECT_EQ(req.header("User-Agent"), "lodestone/0.1");
}

TEST_F(ModelHub, CacheMakesOneRequestInThreeHoursAndFallsBackToTheFile) {
  auto first = fakes::run(models::recommended_models());
  ASSERT_EQ(first["models"].size(), 2u);
  EXPECT_EQ(first.begin().key(), "hw");
  EXPECT_EQ(first["hw"]["backend"], "cpu");
  // Scored for this machine, best first.
  EXPECT_GE(first["models"][0]["score"].get<double>(), first["models"][1]["score"].get<double>());
  // The catalogue fixture's filter test puts the 7B model first; here the 3B leads, because the
  // list is sorted again by score.
  EXPECT_EQ(first["models"][0]["id"], "bartowski/Llama-3.2-3B-Instruct-GGUF");
  EXPECT_EQ(fake.hub_catalogue_requests(), 1u);
  EXPECT_EQ(fake.http.last().target,
            "/api/models?filter=gguf,text-generation&sort=downloads&direction=-1&limit=100&expand%5B%5D=siblings&"
            "expand%5B%5D=downloads&expand%5B%5D=tags");
  const auto params = fake.http.last().params();
  // Index 4 is the first pair after filter, sort, direction and limit, and its key is decoded from
  // expand%5B%5D.
  EXPECT_EQ(params[4], (std::pair<std::string, std::string>{"expand[]", "siblings"}));
  // Private file in a private folder, written whole.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Json::parse(testutil::read_file(file())).size(), 2u);

  // One second short of 3 * 3600 = 10800, so the list in memory still answers and the count stays
  // at 1. The later two seconds bring it to 10801.
  lode::clock::testing::advance(std::chrono::seconds(10799));
  (void)fakes::run(models::recommended_models());
  EXPECT_EQ(fake.hub_catalogue_requests(), 1u);

  // Past three hours the hub is asked again; broken, the file answers.
  lode::clock::testing::advance(std::chrono::seconds(2));
  // The status is 200 on purpose: the failure has to be noticed from the body.
  fake.break_hub(200, "<html>not json</html>");
  auto stale = fakes::run(models::recommended_models());
  EXPECT_EQ(fake.hub_catalogue_requests(), 2u);
  EXPECT_EQ(stale["models"].size(), 2u);

  // A corrupt file counts as absent: the hardware alone.
  testutil::write_file(file(), R"([{"id":"x","label":"x","tag":"t","params_b":7}])");
  fake.break_hub(503, "down");
  // The entry just written lacks `quants`, which is enough to void the file. The clock has not
  // moved since the stale answer, so an empty list also shows that neither that answer nor the
  // expired one in memory is served.
  auto bare = fakes::run(models::recommended_models());
  EXPECT_TRUE(bare["models"].empty());
  EXPECT_EQ(bare["hw"]["ram_gb"], 16.0);
}
