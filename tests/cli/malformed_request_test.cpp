// Malformed request lines through the real lodestone-cli: each is refused with the
// request-level or the "invalid args" text, and the process answers the next line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;

namespace {

std::string env_prefix(const TempDir& d) {
  return "env DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) + " HOME=" + d.path.string() +
         " XDG_DATA_HOME=" + (d.path / "data").string() + " XDG_STATE_HOME=" + (d.path / "state").string() +
         " XDG_CACHE_HOME=" + (d.path / "cache").string() + " ";
}

// Runs the CLI on `input`; returns its exit status (-1 when it did not exit normally).
int run_cli(const TempDir& d, const std::string& input, std::string* out) {
  testutil::write_file(d.path / "in", input);
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI + " < in > out 2> err";
  int status = std::system(cmd.c_str());
  *out = testutil::read_file(d.path / "out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool refusal(const std::string& line) {
  return line.starts_with("{\"err\":\"invalid request: ") || line.starts_with("{\"err\":\"invalid args `");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(CliMalformed, EveryReadingFailureIsRefusedAndTheNextLineAnswered) {
  const std::vector<std::string> cases = {
      // Lone surrogates in keys, at the top level (with and without "cmd") and in args.
      R"({"\udc00":1})",
      R"({"\ud800":1})",
      R"({"\ud800\u0041":1})",
      R"({"cmd":"journal_all","\ud800":1})",
      R"({"\udc00":1,"cmd":"journal_all","args":{}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"x","\ud800":1}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"x","\udc00":1}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"x","\ud800\u0041":1}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"x","a":{"\ud800":1}}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"x","a":[{"\udc00":[]}]}})",
      // The asynchronous path takes the same reading.
      R"({"cmd":"latest_bar","args":{"\ud800":1}})",
      R"({"cmd":"latest_bar","args":{"symbol":"ES","\udc00\u0041":1}})",
      // An escape beside a raw invalid UTF-8 byte, and raw invalid bytes alone.
      "{\"\\n\xff\":1}",
      "{\"cmd\":\"log_event\",\"args\":{\"\\t\xc3\":1}}",
      "{\"cmd\":\"latest_bar\",\"args\":{\"\\u0041\xed\xa0\x80\":1}}",
      "{\"cmd\":\"log_event\",\"args\":{\"level\":\"info\",\"message\":\"\xc0\x80\"}}",
      "{\"cmd\":\"log_\xfe\",\"args\":{}}",
      "{\"\xf5\x80\x80\x80\":1}",
      // Invalid escapes.
      R"({"cmd":"log_event","args":{"level":"\x","message":"y"}})",
      R"({"\u12":1})",
      R"({"cmd":"log_event","args":{"level":"\u00g0","message":"y"}})",
      R"({"cmd":"log_event","args":{"level":"info","message":"\ud800"}})",
      // Deep nesting, in a request and in an argument.
      nested(100000),
      R"({"cmd":"log_event","args":{"level":"info","message":"x","deep":)" + nested(600) + "}}",
      R"({"cmd":"log_event","args":{"level":)" + nested(200) + R"(,"message":"x"}})",
      // Huge numbers and wrong types.
      R"({"cmd":"log_event","args":{"level":1e99999,"message":"x"}})",
      R"({"cmd":"log_event","args":{"level":123456789012345678901234567890,"message":"x"}})",
      R"({"cmd":"latest_bar","args":{"symbol":-1e400}})",
      R"({"cmd":"log_event","args":{"level":["info"],"message":"x"}})",
      R"({"cmd":"log_event","args":"info"})",
      R"({"cmd":"log_event","args":[1,2]})",
      R"({"cmd":"latest_bar","args":{"symbol":{"a":null}}})",
      R"({"cmd":1,"args":{}})",
      R"([{"cmd":"journal_all"}])",
      R"("journal_all")",
      R"({"cmd":"journal_all","args":{}} trailing)",
      R"({"cmd":"journal_all","args":{})",
      "{\"cmd\":\"journal_all\",\"args\":{}}\x01",
      R"({"cmd":"journal_all","args":{},})",
  };
  TempDir d;
  const std::string next = R"({"cmd":"journal_all","args":{}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.substr(0, 120));
    std::string out;
    ASSERT_EQ(run_cli(d, c + "\n" + next + "\n", &out), 0);
    auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u) << out.substr(0, 400);
    // The asynchronous refusal may come after the next answer.
    int refusals = 0, answers = 0;
    for (const auto& l : lines) {
      if (refusal(l))
        ++refusals;
      else if (l.starts_with("{\"ok\":"))
        ++answers;
    }
    EXPECT_EQ(refusals, 1) << out.substr(0, 400);
    EXPECT_EQ(answers, 1) << out.substr(0, 400);
  }
}

TEST(CliMalformed, LoneSurrogateKeysThenTheJournal) {
  TempDir d;
  std::string out;
  ASSERT_EQ(run_cli(d,
                    "{\"\\udc00\":1}\n"
                    "{\"cmd\":\"log_event\",\"args\":{\"level\":\"info\",\"message\":\"x\",\"\\ud800\":1}}\n"
                    "{\"cmd\":\"journal_all\",\"args\":{}}\n",
                    &out),
            0);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_TRUE(lines[0].starts_with("{\"err\":\"invalid request: invalid JSON: ")) << lines[0];
  // The whole line is read before its arguments: the bad key in them refuses the request.
  EXPECT_TRUE(lines[1].starts_with("{\"err\":\"invalid request: invalid JSON: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("{\"ok\":")) << lines[2];
}

// A long request line arrives over many reads; the lines around it are answered too.
TEST(CliMalformed, LongLineOverManyReadsIsOneRequest) {
  TempDir d;
  std::string out;
  const std::string big(16u << 20, 'x');
  ASSERT_EQ(run_cli(d,
                    "{\"cmd\":\"journal_all\",\"args\":{}}\n"
                    "{\"cmd\":\"log_event\",\"args\":{\"level\":\"info\",\"message\":\"" +
                        big +
                        "\"}}\n"
                        "{\"cmd\":\"journal_all\",\"args\":{}}",
                    &out),
            0);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 3u) << out.substr(0, 400);
  EXPECT_TRUE(lines[0].starts_with("{\"ok\":")) << lines[0];
  EXPECT_EQ(lines[1], "{\"ok\":null}");
  EXPECT_TRUE(lines[2].starts_with("{\"ok\":")) << lines[2];
}

// A line past the 160 MiB bound is refused once, as soon as it passes the bound (its end not
// yet in sight), and the rest of it is dropped as it arrives; the lines after it are answered.
TEST(CliMalformed, OverlongLineIsRefusedAndTheNextLineAnswered) {
  TempDir d;
  std::string out;
  std::string input = "{\"cmd\":\"log_event\",\"args\":{\"level\":\"info\",\"message\":\"";
  input.append((160u << 20) + 1, 'x');
  input += "\"}}\n{\"cmd\":\"journal_all\",\"args\":{}}\n";
  ASSERT_EQ(run_cli(d, input, &out), 0);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out.substr(0, 400);
  EXPECT_EQ(lines[0], "{\"err\":\"request line longer than 160 MiB; it was not read\"}");
  EXPECT_TRUE(lines[1].starts_with("{\"ok\":")) << lines[1];
}

// Bad input of any length is quoted back by its start only.
TEST(CliMalformed, LongBadInputIsQuotedShort) {
  TempDir d;
  std::string out;
  const std::string name(1u << 20, 'n');
  const std::string text(1u << 20, 't');
  ASSERT_EQ(
      run_cli(d,
              "{\"cmd\":\"" + name + "\",\"args\":{}}\n" +
                  "{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"k\",\"note\":\"n\",\"tags\":[],\"edited\":\"" +
                  text + "\"}}\n",
              &out),
      0);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out.substr(0, 400);
  EXPECT_EQ(lines[0], "{\"err\":\"Command " + std::string(64, 'n') + "\u2026 (1048576 bytes) not found\"}");
  EXPECT_LT(lines[1].size(), 300u) << lines[1].substr(0, 400);
  EXPECT_NE(lines[1].find("invalid type: string \\\"" + std::string(64, 't') + "\u2026 (1048576 bytes)\\\""),
            std::string::npos)
      << lines[1];
}
