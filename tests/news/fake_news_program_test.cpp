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

TEST(FeedsFakeProgram, ServesTheCorpusAndStopsWhenInputCloses) {
  testutil::TempDir d;
  const std::string err_path = (d.path / "err").string();
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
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
  auto missing = lode::net::perform(lode::net::get(first + "/feeds/x.example/not_found.404.html"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  ::close(in[1]);  // standard input closes: the fake stops
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "fake_news did not stop when its input closed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = testutil::read_file(err_path);
  EXPECT_NE(log.find("fake_news: GET /feeds/www.cnbc.com/atom.xml"), std::string::npos) << log;
  EXPECT_NE(log.find("fake_news: GET /rss/search?q=gold%20price&hl=en-US"), std::string::npos) << log;
}
