// Hardware detection and model fit with an injected probe runner and memory: every
// worked example of the machine summaries, sizes, fits and scores, and one real
// nvidia-smi script on PATH.
#include "hwfit/hwfit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "testutil.hpp"

namespace hw = lode::hwfit;
using hw::ProbeOut;

namespace {

// A machine: what each probe program prints (absent: not installed) and its memory.
struct Machine {
  // Without a card, 70% of this counts as usable: 16.0 GB gives the 11.2 GB that the CPU tests
  // measure model sizes against.
  std::uint64_t memory = 16'000'000'000ull;
  std::map<std::string, ProbeOut> programs;  // key: program and arguments joined by blanks
  // Filled by the runner with each key asked for, found or not, so a test can count how often a
  // probe ran.
  std::vector<std::string> calls;
};

// Each test describes a Machine and reads the results of the public functions. The runner, the
// memory source and the remembered card are global to the library, so they are put back after each
// test.
class HwFit : public ::testing::Test {
 protected:
  void SetUp() override { use(m); }
  void TearDown() override {
    hw::testing::set_runner(nullptr);
    hw::testing::set_memory(nullptr);
    hw::testing::reset_gpu();
  }
  // Can be called again within a test to change machines. The remembered card is dropped first, or
  // the previous machine's card would still be used. Both hooks hold the machine by reference, so
  // it has to outlive every call made through them.
  void use(Machine& mach) {
    hw::testing::reset_gpu();
    hw::testing::set_memory([&mach] { return mach.memory; });
    hw::testing::set_runner([&mach](const std::string& p, const std::vector<std::string>& args) {
      std::string key = p;
      for (const auto& a : args) key += " " + a;
      mach.calls.push_back(key);
      auto it = mach.programs.find(key);
      // A program without an entry gives a default ProbeOut, which stands for one that could not
      // be started.
      return it == mach.programs.end() ? ProbeOut{} : it->second;
    });
  }
  static ProbeOut ok(std::string out) { return ProbeOut{true, true, std::move(out), ""}; }
  // Must equal the program and its arguments joined by single blanks, character for character; any
  // change to the query's arguments has to be made here too, or the card is not found.
  static constexpr const char* kQuery = "nvidia-smi --query-gpu=memory.total,name --format=csv,noheader,nounits";
  Machine m;
};

}  // namespace

TEST_F(HwFit, CpuOnlyMachine) {
  const auto h = hw::hw_info();
  EXPECT_EQ(hw::to_json(h).dump(), R"({"ram_gb":16.0,"usable_gb":11.2,"gpu_name":null,"vram_gb":null,"backend":"cpu",)"
                                   R"("unified_memory":false,"gpu_error":null})");
}

TEST_F(HwFit, DriverProbeDecidesTheError) {
  struct Row {
    ProbeOut probe;
    std::optional<std::string> want;
  };
  // The prefix is 27 characters long, so the 113 x's expected below put the cut at 140 characters.
  // The second line must not appear, and the text comes from standard output because standard
  // error is empty.
  const std::string long_line = "Failed to initialize NVML: " + std::string(200, 'X') + "\nsecond";
  const std::vector<Row> rows = {
      {ProbeOut{}, std::nullopt},  // not installed
      {ProbeOut{true, false, "", "Failed to initialize NVML: Driver/library version mismatch\n"},
       "failed to initialize nvml: driver/library version mismatch"},
      {ProbeOut{true, false, long_line, ""}, "failed to initialize nvml: " + std::string(113, 'x')},
      {ProbeOut{true, false, "\n", "No devices were found"}, "NVIDIA driver error"},
      {ProbeOut{true, true, "all fine", ""}, std::nullopt},
  };
  for (const auto& r : rows) {
    // The driver check runs the program with no arguments, so its key is the bare name. The
    // graphics query has no entry here and finds no card.
    m.programs["nvidia-smi"] = r.probe;
    EXPECT_EQ(hw::hw_info().gpu_error, r.want);
  }
  // Asked on every call, the graphics probe only once.
  const auto probes = std::count(m.calls.begin(), m.calls.end(), std::string(kQuery));
  // Five hw_info calls, one query: finding no card is remembered just as a card would be.
  EXPECT_EQ(probes, 1);
}

TEST_F(HwFit, NvidiaCards) {
  // Large enough to show which memory counts: 70% of it would be 44.8 GB, yet usable_gb is 21.6,
  // that is 90% of the card's 23.99 GB.
  m.memory = 64'000'000'000ull;
  m.programs[kQuery] = ok("24564, NVIDIA GeForce RTX 4090");
  auto h = hw::hw_info();
  EXPECT_EQ(hw::to_json(h).dump(),
            R"({"ram_gb":64.0,"usable_gb":21.6,"gpu_name":"NVIDIA GeForce RTX 4090","vram_gb":24.0,)"
            R"("backend":"cuda","unified_memory":false,"gpu_error":null})");
  // The detected card keeps the exact 24564 / 1024; only the summary rounds it to 24.0.
  EXPECT_DOUBLE_EQ(hw::detect_gpu()->vram_gb, 23.98828125);
  // Cards add up, 23.98828125 + 12288 / 1024 = 35.98828125, and the first one gives the name. A
  // row with no number or no comma is skipped, and the carriage return does not end up in the
  // name.
  auto two = hw::nvidia_gpu("24564, A\r\nbad, C\n12288, B\nlonely\n");
  ASSERT_TRUE(two);
  EXPECT_DOUBLE_EQ(two->vram_gb, 35.98828125);
  EXPECT_EQ(two->name, "A");
  // A total of zero counts as no card.
  EXPECT_FALSE(hw::nvidia_gpu("0, X"));
}

TEST(HwFitApple, MemoryShares) {
  struct Row {
    double gib;
    double ram_gb, vram_gb;
  };
  // The GPU share is taken from binary gigabytes, while ram_gb is decimal: 16 GiB reads as 17.2 GB
  // of RAM and two thirds of 16 is 10.7. The 32 and 64 rows get three quarters, the 96 row four
  // fifths.
  const Row rows[] = {{16, 17.2, 10.7}, {32, 34.4, 24.0}, {64, 68.7, 48.0}, {96, 103.1, 76.8}};
  for (const auto& r : rows) {
    const auto bytes = static_cast<std::uint64_t>(r.gib * (1ull << 30));
    auto g = hw::apple_gpu(std::to_string(bytes), std::nullopt);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->vram_gb, r.vram_gb) << r.gib;
    EXPECT_DOUBLE_EQ(hw::round1(static_cast<double>(bytes) / 1e9), r.ram_gb);
    EXPECT_EQ(g->name, "Apple Silicon");
    EXPECT_EQ(g->backend, "metal");
    EXPECT_TRUE(g->unified);
  }
  EXPECT_EQ(hw::apple_gpu("17179869184", "Apple M2 Pro")->name, "Apple M2 Pro");
  // No memory figure, one that is not a number, and zero all give no card rather than a card of
  // size 0.
  EXPECT_FALSE(hw::apple_gpu(std::nullopt, std::nullopt));
  EXPECT_FALSE(hw::apple_gpu("lots", std::nullopt));
  EXPECT_FALSE(hw::apple_gpu("0", std::nullopt));
}

TEST(HwFitParams, FromIds) {
  struct Row {
    const char* id;
    std::optional<double> want;
  };
  // The size is the number right before a b, in either case, that no further letter follows: 8x7B
  // gives 7, not 56, and 7bit gives nothing. An underscore may follow the b. Version numbers and
  // 4k are passed over, and 0.05 is turned down although it has its b.
  const Row rows[] = {
      {"Qwen2.5-7B-Instruct", 7},
      {"Meta-Llama-3.1-8B-Instruct", 8},
      {"Mixtral-8x7B", 7},
      {"gemma-2-2b-it", 2},
      {"SmolLM-1.7B", 1.7},
      {"phi-3-mini-4k", std::nullopt},
      {"tiny-0.05b", std::nullopt},
      {"model-7bit", std::nullopt},
      {"llama-70", std::nullopt},
      {"x-7b", 7},
      {"x-7b_q", 7},
  };
  for (const auto& r : rows) EXPECT_EQ(hw::params_from_id(r.id), r.want) << r.id;
}

TEST_F(HwFit, ModelFitOnTheSixteenGigabyteMachine) {
  auto fit7 = hw::model_fit("Qwen/Qwen2.5-7B-Instruct-GGUF");
  EXPECT_EQ(fit7["params_b"], 7.0);
  // Against 11.2 GB usable only the first, 14.7, is too big. The recommended entry is still the
  // third, 6.3, and not the larger 8.1 that would fit as well.
  const double est[] = {14.7, 8.1, 6.3, 5.5, 4.8, 4.1, 3.3};
  ASSERT_EQ(fit7["quants"].size(), 7u);
  int recommended = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& q = fit7["quants"][i];
    EXPECT_DOUBLE_EQ(q["est_gb"].get<double>(), est[i]) << i;
    EXPECT_EQ(q["fits"], i != 0) << i;
    recommended += q["recommended"].get<bool>();
  }
  EXPECT_EQ(recommended, 1);
  EXPECT_EQ(fit7["quants"][2]["recommended"], true);
  EXPECT_EQ(fit7["backend"], "cpu");

  auto fit13 = hw::model_fit("x-13b");
  // Just over the limit, 11.3 against 11.2, so the recommendation moves one step down to 9.8.
  EXPECT_DOUBLE_EQ(fit13["quants"][2]["est_gb"].get<double>(), 11.3);
  EXPECT_EQ(fit13["quants"][2]["fits"], false);
  EXPECT_EQ(fit13["quants"][3]["recommended"], true);
  EXPECT_DOUBLE_EQ(fit13["quants"][3]["est_gb"].get<double>(), 9.8);

  auto fit32 = hw::model_fit("x-32b");
  // When the recommended entry does not fit, it is still marked, so a caller has to read fits as
  // well.
  EXPECT_EQ(fit32["quants"][4]["recommended"], true);
  EXPECT_EQ(fit32["quants"][4]["fits"], false);

  auto none = hw::model_fit("phi-3-mini");
  EXPECT_TRUE(none["params_b"].is_null());
  EXPECT_TRUE(none["quants"].empty());
  // Keys keep the order they were added in; sorted ones would put backend first.
  EXPECT_EQ(none.begin().key(), "params_b");
}

TEST_F(HwFit, ScoresOfTheWorkedExamples) {
  // Given in lower case, reported in upper case.
  const std::vector<std::string> quants = {"q8_0", "q6_k", "q5_k_m", "q4_k_m"};
  auto cpu = hw::score("Qwen/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5 7B Instruct", "t", quants, 7);
  EXPECT_EQ(hw::to_json(cpu).dump(),
            R"({"id":"Qwen/Qwen2.5-7B-Instruct-GGUF","label":"Qwen2.5 7B Instruct","tag":"t","params_b":7.0,)"
            R"("quant":"Q6_K","est_gb":6.3,"fits":true,"fit_level":"marginal","speed_tps":9.5,"context":4096,)"
            R"("score":63.7,"use_case":"chat"})");

  Machine rtx;
  rtx.memory = 64'000'000'000ull;
  rtx.programs[kQuery] = ok("24564, NVIDIA GeForce RTX 4090");
  use(rtx);
  auto g = hw::score("Qwen/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5 7B Instruct", "t", quants, 7);
  EXPECT_EQ(g.fit_level, "perfect");
  EXPECT_DOUBLE_EQ(g.speed_tps, 105.6);
  EXPECT_DOUBLE_EQ(g.score, 87.9);

  // A card named nowhere in the table: the backend's default bandwidth.
  Machine other;
  other.programs[kQuery] = ok("24564, NVIDIA Mystery");
  use(other);
  // With an empty quant list the scoring still picks one by itself.
  EXPECT_DOUBLE_EQ(hw::score("a/x-7b", "x", "t", {}, 7).speed_tps, 29.9);

  // 70B on the CPU-only machine.
  Machine small;
  use(small);
  auto t1 = hw::score("a/big-70b", "big", "t", {}, 70);
  // 58.8 GB against 11.2 usable: a model that does not fit gets zero for both score and speed,
  // while its size is still reported.
  EXPECT_EQ(t1.fit_level, "too_tight");
  EXPECT_EQ(t1.quant, "Q6_K");
  EXPECT_DOUBLE_EQ(t1.est_gb, 58.8);
  EXPECT_EQ(t1.score, 0);
  EXPECT_EQ(t1.speed_tps, 0);
  // Q4_K_M is reported though only q8_0 was offered; its 43.4 GB are still too much.
  auto t2 = hw::score("a/big-70b", "big", "t", {"q8_0"}, 70);
  EXPECT_EQ(t2.quant, "Q4_K_M");
  EXPECT_DOUBLE_EQ(t2.est_gb, 43.4);
  EXPECT_FALSE(t2.fits);
}

TEST_F(HwFit, AppleWorkedExamples) {
  // The Apple probe runs on macOS only: its result is stored as that probe would.
  m.memory = 16ull << 30;
  hw::testing::set_gpu(hw::apple_gpu(std::to_string(16ull << 30), "Apple M2 Pro"));
  auto r = hw::score("a/think-14b", "reasoning model", "t", {}, 14);
  EXPECT_EQ(r.use_case, "reasoning");
  EXPECT_EQ(r.quant, "Q6_K");
  EXPECT_EQ(r.context, 2048u);
  EXPECT_EQ(r.fit_level, "marginal");
  EXPECT_DOUBLE_EQ(r.speed_tps, 5.2);
  EXPECT_DOUBLE_EQ(r.score, 59.7);
  const auto h = hw::hw_info();
  // The whole GPU share counts as usable here: neither 90% of it, as on the NVIDIA card, nor 70%
  // of the 17.2 GB of RAM.
  EXPECT_DOUBLE_EQ(h.usable_gb, 10.7);
  EXPECT_TRUE(h.unified_memory);
  // A processor named by the fallback matches no table row: the metal default.
  hw::testing::set_gpu(hw::apple_gpu(std::to_string(16ull << 30), std::nullopt));
  EXPECT_DOUBLE_EQ(hw::score("a/x-7b", "x", "t", {}, 7).speed_tps, 20.4);
}

TEST(HwFitSort, FittingByScoreThenTheRestBySize) {
  auto rec = [](const char* id, bool fits, double score, double p) {
    hw::RecFit r;
    r.id = id;
    r.fits = fits;
    r.score = score;
    r.params_b = p;
    return r;
  };
  // The tie at 50 leaves a before c, so the smaller model does not win a tie; the two that do not
  // fit come in as 70, 8 and must leave as 8, 70.
  std::vector<hw::RecFit> v = {rec("n70", false, 0, 70), rec("a", true, 50, 7), rec("n8", false, 0, 8),
                               rec("b", true, 70, 3), rec("c", true, 50, 1)};
  hw::sort_recs(v);
  std::vector<std::string> ids;
  for (const auto& r : v) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "n8", "n70"}));
}

TEST(HwFitBandwidth, TableShape) {
  // Adding or removing a card means changing this count.
  EXPECT_EQ(hw::GPU_BANDWIDTH.size(), 85u);
  std::map<std::string, double> want = {{"5090", 1792}, {"4090", 1008}, {"4070 ti super", 672}, {"4070 ti", 504},
                                        {"4070", 504},  {"h200", 4800}, {"a100", 1555},         {"a100 sxm", 2039},
                                        {"m1", 68},     {"m2", 100},    {"m2 pro", 200},        {"m1 ultra", 800},
                                        {"m4 max", 410}};
  for (const auto& row : hw::GPU_BANDWIDTH)
    if (auto it = want.find(std::string(row.name)); it != want.end()) EXPECT_EQ(row.gbps, it->second) << row.name;
  EXPECT_EQ(hw::QUANTS.size(), 7u);
}

TEST(HwFitProbe, RealProgramsAndTheTimeLimit) {
  testutil::TempDir dir;
  // The name has to be the real one, since the program is looked up on PATH. Without arguments the
  // script fails with exit code 9, with hang it becomes the sleep itself through exec, so killing
  // it leaves no child behind, and otherwise it prints one card.
  const auto script = dir.path / "nvidia-smi";
  testutil::write_file(
      script,
      "#!/bin/sh\nif [ \"$1\" = \"\" ]; then echo 'NVIDIA-SMI has failed because it couldn'\"'\"'t communicate with "
      "the NVIDIA driver' >&2; exit 9; fi\nif [ \"$1\" = hang ]; then exec sleep 30; fi\necho \"24564, Test Card\"\n");
  ::chmod(script.c_str(), 0755);
  // The folder goes in front of the old PATH instead of replacing it, because the script needs
  // sleep from there.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  auto out = hw::run("nvidia-smi", "--query-gpu=memory.total,name", "--format=csv,noheader,nounits");
  // The newline that echo adds is gone.
  EXPECT_EQ(out, "24564, Test Card");
  auto plain = hw::run_program("nvidia-smi", {});
  // A program that ran and failed counts as started; this is what lets driver_error tell a broken
  // driver from one that is not installed.
  EXPECT_TRUE(plain.started);
  EXPECT_FALSE(plain.success);
  EXPECT_EQ(hw::driver_error(plain.out, plain.err),
            "nvidia-smi has failed because it couldn't communicate with the nvidia driver");
  // A hung driver is killed at the limit and counts as absent (left to end by itself, it
  // would exit 0 after 30 s and count as started).
  auto hung = hw::run_program("nvidia-smi", {"hang"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(hung.started);
  EXPECT_FALSE(hw::run_program("no-such-program-here", {}).started);
  ::setenv("PATH", old_path.c_str(), 1);
}
