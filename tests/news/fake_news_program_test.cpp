// The fake news feeds as a program: base URL on its first line, the corpus and the
// search served, each request on standard error, gone once standard input closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fakes/news_fake.hpp"
#include "net/http.hpp"
#include "news/feed_reader.hpp"
#include "testutil.hpp"

// Runs the fake as a child process, with pipes on its standard input and output. The order
// matters: the base URL must be read before a request can be sent, and the totals are printed
// after input closes, so a request added here changes the expected count line below.
TEST(FeedsFakeProgram, ServesTheCorpusAndStopsWhenInputCloses) {
  testutil::TempDir d;
  // Standard error goes to a file, which cannot fill up and stall the child the way an unread pipe
  // could. It is read back after the child has exited.
  const std::string err_path = (d.path / "err").string();
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must drop its copy of in[1], or it would hold its own standard input open and never
  // see it close. If execl fails, _exit ends the child without running the test program's exit
  // handlers, and the parent then reads an empty first line.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(e, 2);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(LODESTONE_FAKE_NEWS, LODESTONE_FAKE_NEWS, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Reading byte by byte stops exactly at the newline and leaves later output in the pipe for the
  // final check. The newline is not kept, so paths can be appended to the URL directly.
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first.push_back(c);
  ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;

  auto feed = lode::net::perform(lode::net::get(first + "/feeds/www.cnbc.com/atom.xml"));
  ASSERT_TRUE(feed.ok()) << feed.message();
  EXPECT_EQ(feed->body, fakes::NewsFake::corpus("atom.xml"));
  auto search = lode::net::perform(lode::net::get(first + "/rss/search?q=gold%20price&hl=en-US"));
  ASSERT_TRUE(search.ok());
  auto parsed = lode::news::read_feed(search->body);
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(parsed->entries.size(), 2u);
  // A 404 is still a completed exchange: ok() holds and the status has to be checked separately.
  auto missing = lode::net::perform(lode::net::get(first + "/feeds/x.example/not_found.404.html"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  // The alerts, dated within the day before serving, and the chat completions.
  auto alerts = lode::net::perform(lode::net::get(first + "/alerts/active?status=actual&severity=Severe,Extreme"));
  ASSERT_TRUE(alerts.ok());
  EXPECT_EQ(alerts->status, 200);
  EXPECT_NE(alerts->body.find("Hurricane Warning"), std::string::npos);
  // The message holds two numbered lines, 0 and 1, and the reply must carry a verdict for index 1.
  // That verdict is JSON inside a JSON string, which is why the quotes searched for below are
  // preceded by backslashes.
  lode::net::Request chat = lode::net::post(first + "/v1/chat/completions");
  chat.json({{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "0. a\n1. b"}}}}}).bearer("k");
  auto verdicts = lode::net::perform(chat);
  ASSERT_TRUE(verdicts.ok());
  EXPECT_NE(verdicts->body.find("\\\"i\\\":1"), std::string::npos) << verdicts->body;
  // A generated publisher feed: every item of the last 24 hours.
  auto fresh = lode::net::perform(lode::net::get(first + "/feeds/www.example.com/rss"));
  ASSERT_TRUE(fresh.ok());
  auto items = lode::news::read_feed(fresh->body);
  ASSERT_TRUE(items.ok()) << items.message();
  ASSERT_FALSE(items->entries.empty());
  // Taken after the fetch, so an item stamped at the very moment of serving is not later than now.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& e : items->entries) {
    ASSERT_TRUE(e.published.has_value());
    EXPECT_LE(*e.published, now);
    EXPECT_GT(*e.published, now - 86'400);
  }

  ::close(in[1]);  // standard input closes: the fake stops
  int status = -1;
  // WNOHANG keeps the wait from blocking, so a child that ignores the closed input is killed and
  // reaped after ten seconds instead of hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "fake_news did not stop when its input closed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This read ends because the parent closed its write end after the fork and the child has
  // exited. Three requests went to paths under /feeds/, counting the one answered with 404, hence
  // feeds=3.
  std::string rest;
  while (::read(out[0], &c, 1) == 1) rest.push_back(c);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // atom.xml and the generated feed; one search; one alert request; one chat, keyed.
  EXPECT_EQ(rest, "fake_news: feeds=3 search=1 nws=1 chat=1 auth=1\n");
  const std::string log = testutil::read_file(err_path);
  EXPECT_NE(log.find("fake_news: GET /feeds/www.cnbc.com/atom.xml"), std::string::npos) << log;
  EXPECT_NE(log.find("fake_news: GET /rss/search?q=gold%20price&hl=en-US"), std::string::npos) << log;
}
