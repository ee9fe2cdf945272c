// Picking and fetching a hub model for the local server: argument checks, the quantisation
// and file picks on file lists, the local names, reuse and refetch against a fake hub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "localmodel/localmodel.hpp"
#include "localmodel/serve.hpp"
#include "net/endpoints.hpp"
#include "testutil.hpp"

namespace lm = lode::localmodel;
namespace fs = std::filesystem;

namespace {

// Checks the way from a model id to a file on disk: which ids and quantisations are accepted,
// which entry of a hub's file list is picked, when the GPU is used and how a file is fetched and
// reused. The first three tests call plain functions on values. The last two use a fixture with a
// fake hub and a temporary data folder, and reset the hub address and progress around each test
// because the whole process shares them. pick_quant comes before pick_file, which works on the
// name the former settled on.
TEST(RuntimeServe, ArgumentChecks) {
  struct Case {
    const char* model;
    const char* quant;
    bool ok;
  };
  // An id is two parts around a single slash. A dot within a part is fine, as in na.me_2, but a
  // part that is just . or .. is refused, and so is a percent sign, which could otherwise bring in
  // an encoded slash. Q4-K fails on its hyphen.
  const std::vector<Case> cases = {
      {"org/name", "Q4_K_M", true}, {"Org-1/na.me_2", "q4_k_m", true}, {"org/name/x", "Q4_K_M", false},
      {"/name", "Q4_K_M", false},   {"org/", "Q4_K_M", false},         {"org/na me", "Q4_K_M", false},
      {"org/name", "", false},      {"org/name", "Q4-K", false},       {"./name", "Q4_K_M", false},
      {"org/..", "Q4_K_M", false},  {"orgname", "Q4_K_M", false},      {"org/na%2fme", "Q4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::valid_model_id(c.model, c.quant), c.ok) << c.model << " " << c.quant;
}

TEST(RuntimeServe, QuantisationAndFilePicks) {
  using F = std::vector<lm::HubFile>;
  using P = std::optional<std::pair<std::string, std::uint64_t>>;
  struct Case {
    const char* what;
    F files;
    const char* quant;
    // The settled name comes with the bytes of its files, so split parts add up: 300 + 200 = 500.
    // The name is empty when no file tells its quantisation, and the size is then 0 if there are
    // several candidates.
    P quant_pick;
    // This is one whole file and not a split part. When Q4_K_M exists only in parts, the unsplit
    // m-Q6_K.gguf is picked, and with nothing but parts there is no pick.
    P file_pick;
  };
  const std::vector<Case> cases = {
      {"plain",
       {{"m-Q4_K_M.gguf", 400}, {"m-Q8_0.gguf", 800}, {"README.md", 5}},
       "Q4_K_M",
       P{{"Q4_K_M", 400}},
       P{{"m-Q4_K_M.gguf", 400}}},
      {"split parts",
       {{"m-Q4_K_M-00001-of-00002.gguf", 300}, {"m-Q4_K_M-00002-of-00002.gguf", 200}, {"m-Q6_K.gguf", 600}},
       "Q4_K_M",
       P{{"Q4_K_M", 500}},
       P{{"m-Q6_K.gguf", 600}}},
      {"only split files",
       {{"m-Q4_K_M-00001-of-00002.gguf", 300}, {"m-Q4_K_M-00002-of-00002.gguf", 200}},
       "Q4_K_M",
       P{{"Q4_K_M", 500}},
       std::nullopt},
      {"lower case kept", {{"m-Q4_K_M.gguf", 400}}, "q4_k_m", P{{"q4_k_m", 400}}, P{{"m-Q4_K_M.gguf", 400}}},
      {"fall-back order",
       {{"m-Q8_0.gguf", 800}, {"m-Q5_K_M.gguf", 500}},
       "IQ2_XS",
       P{{"Q5_K_M", 500}},
       P{{"m-Q5_K_M.gguf", 500}}},
      {"one unnamed file", {{"model.gguf", 700}}, "Q4_K_M", P{{"", 700}}, P{{"model.gguf", 700}}},
      {"several unnamed", {{"a.gguf", 700}, {"b.gguf", 100}}, "Q4_K_M", P{{"", 0}}, P{{"a.gguf", 700}}},
      {"no model file", {{"README.md", 5}}, "Q4_K_M", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lm::pick_quant(c.files, c.quant), c.quant_pick) << c.what;
    // In the fall-back case IQ2_XS is not listed, so Q5_K_M is settled and passed on, and
    // m-Q5_K_M.gguf wins although m-Q8_0.gguf comes first. Without a settled name the requested
    // one is used.
    auto settled = c.quant_pick ? c.quant_pick->first : std::string(c.quant);
    EXPECT_EQ(lm::pick_file(c.files, settled), c.file_pick) << c.what;
  }
}

TEST(RuntimeServe, GpuLayers) {
  // The answer is all or nothing, 999 or 0. For this size 8.5 is enough and 8.4 is not, an unknown
  // figure counts as too little, and either flag being false gives 0 even at 80.
  EXPECT_EQ(lm::gpu_layers_for(true, true, 7'000'000'000, 8.5), 999u);
  EXPECT_EQ(lm::gpu_layers_for(true, true, 7'000'000'000, 8.4), 0u);
  EXPECT_EQ(lm::gpu_layers_for(true, true, 7'000'000'000, std::nullopt), 0u);
  EXPECT_EQ(lm::gpu_layers_for(false, true, 7'000'000'000, 80.0), 0u);
  EXPECT_EQ(lm::gpu_layers_for(true, false, 7'000'000'000, 80.0), 0u);
}

// Progress is emptied on both sides of a test because fetch_model changes the same state that
// download_pct reads.
class RuntimeFetch : public ::testing::Test {
 protected:
  testutil::TempDir home;
  fakes::HttpServer hub;
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    lode::net::endpoints().set("hub", hub.url());
    lm::testing::set_progress(std::nullopt, 0, std::nullopt);
  }
  void TearDown() override {
    lode::net::endpoints().set("hub", "");
    lm::testing::set_progress(std::nullopt, 0, std::nullopt);
    ::unsetenv("XDG_DATA_HOME");
  }
};

TEST_F(RuntimeFetch, FileListDropsPathsThatCouldLeaveTheModelsFolder) {
  hub.on("GET", "/api/models/org/name/tree/main", [](const fakes::Req&) {
    // Two of the eight entries survive. Those with a parent step, a leading slash, a backslash, a
    // control character, no path or a path that is not a string are dropped.
    return fakes::Resp::json(fakes::Json::parse(R"([
      {"path":"m-Q4_K_M.gguf","size":400},{"path":"../x.gguf","size":1},{"path":"/abs.gguf","size":1},
      {"path":"a\\b.gguf","size":1},{"path":"c\u0001.gguf","size":1},{"path":"sub/m-Q8_0.gguf","size":"big"},
      {"size":3},{"path":7}])"));
  });
  auto files = lm::list_files("org/name", std::chrono::seconds(8));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "m-Q4_K_M.gguf");
  EXPECT_EQ((*files)[1].path, "sub/m-Q8_0.gguf");
  // A size that is not a number becomes 0, which fetch_model takes as an unknown length.
  EXPECT_EQ((*files)[1].size, 0u);
  EXPECT_EQ(hub.last().header("User-Agent"), "lodestone/0.1");
  // Slashes of the id and of the path both turn into double dashes, so a file from a subfolder
  // still lies directly in the models folder.
  EXPECT_EQ(lm::local_model_name("org/name", "sub/m-Q8_0.gguf"), "org--name--sub--m-Q8_0.gguf");
  EXPECT_EQ(lm::resolve_quant("other/repo", "Q4_K_M"), std::nullopt) << "a 404 list";
}

TEST_F(RuntimeFetch, DownloadReuseRefetchAndTooLongBody) {
  std::string body(3 * 1024 * 1024 + 17, 'g');
  // The handler holds this by reference, so a later step can change the reply without a new route.
  std::string served = body;
  // The request encodes the space but keeps the slashes as separators, while the local name below
  // keeps the space as it is.
  hub.on("GET", "/org/name/resolve/main/sub/m%20Q4.gguf", [&](const fakes::Req&) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < served.size(); i += 65536) chunks.push_back(served.substr(i, 65536));
    return fakes::Resp::stream(chunks);
  });
  auto p = lm::fetch_model("org/name", "sub/m Q4.gguf", body.size());
  ASSERT_TRUE(p) << p.message();
  fs::path dir = home.path / "data" / "lodestone" / "models";
  EXPECT_EQ(*p, dir / "org--name--sub--m Q4.gguf");
  EXPECT_EQ(fs::file_size(*p), body.size());
  EXPECT_EQ(fs::status(*p).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700));
  EXPECT_EQ(lm::download_pct(), std::nullopt) << "a finished download shows nothing";
  EXPECT_EQ(hub.request_count(), 1u);

  ASSERT_TRUE(lm::fetch_model("org/name", "sub/m Q4.gguf", body.size()));
  ASSERT_TRUE(lm::fetch_model("org/name", "sub/m Q4.gguf", 0));
  EXPECT_EQ(hub.request_count(), 1u) << "a copy of the listed length (or any, for size 0) is reused";

  // These 5 bytes do not match the 3145745 listed, so the copy is not reused.
  testutil::write_file(*p, "short");
  ASSERT_TRUE(lm::fetch_model("org/name", "sub/m Q4.gguf", body.size()));
  EXPECT_EQ(hub.request_count(), 2u);
  EXPECT_EQ(fs::file_size(*p), body.size()) << "refetched";

  fs::remove(*p);
  // The reply is now five bytes longer than the listed size, and the earlier copy is removed so
  // that a download has to take place.
  served = body + "extra";
  auto r = lm::fetch_model("org/name", "sub/m Q4.gguf", body.size());
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir / "org--name--sub--m Q4.part"));
  // A file left under the final name would later pass for a complete copy, at the latest when it
  // is asked for with size 0.
  EXPECT_FALSE(fs::exists(*p));
}

}  // namespace
