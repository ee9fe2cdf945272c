// A whole model start on 127.0.0.1:8767: a fake release whose llama-server runs the fake
// server program, a fake hub, and the start, status and stop as the picker drives them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/runtime.hpp"
#include "fakes/http_server.hpp"
#include "fakes/release_fake.hpp"
#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "localmodel/serve.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "testutil.hpp"

namespace lm = lode::localmodel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives run_bundled_model from the install through the model download to a listening server, with
// the release host and the hub replaced by local fakes and llama-server by a script that runs the
// fake server program. The fixture sets the addresses, folders, digest and waits, and start turns
// the coroutine into a blocking call. The tests then look at the status, log, files, saved model
// settings and port 8767. Port, settings and recorded server belong to the whole process, so
// TearDown stops the server and resets what was changed, and two of these tests cannot run side by
// side.
class RuntimeStart : public ::testing::Test {
 protected:
  testutil::TempDir home;
  fakes::HttpServer hub;
  std::unique_ptr<fakes::ReleaseFake> release;
  // This makes 2097157 bytes, which is 32 pieces of 65536 and a last one of 5, so a download in
  // pieces also meets a short end.
  std::string model_body = std::string(2 * 1024 * 1024 + 5, 'm');

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("HF_HOME", (home.path / "hf").c_str(), 1);
    ::unsetenv("FAKE_LLAMA_MODE");
    // exec replaces the shell, so the process the runtime started becomes the fake server itself
    // and a signal to its pid reaches it. The quotes keep a path with spaces and the arguments in
    // one piece.
    std::string script = std::string("#!/bin/sh\nexec '") + FAKE_LLAMA_SERVER + "' \"$@\"\n";
    release = std::make_unique<fakes::ReleaseFake>(fakes::make_tar_gz(fakes::release_layout("good", script)));
    lode::net::endpoints().set("llama.release", release->url());
    lode::net::endpoints().set("hub", hub.url());
    // The script inside the archive holds a path of this build, so the digest is taken from the
    // fake and not written down as a constant.
    lm::set_release_digest(release->digest());
    lm::testing::set_waits({10'000ms, 100ms, 1s});
    hub.on("GET", "/api/models/org/name/tree/main", [this](const fakes::Req&) {
      fakes::Json list = fakes::Json::array();
      list.push_back({{"path", "m-Q4_K_M.gguf"}, {"size", model_body.size()}});
      // This entry is listed but has no download route, so a start that picked it instead of
      // Q4_K_M would not get the model.
      list.push_back({{"path", "m-Q8_0.gguf"}, {"size", 2 * model_body.size()}});
      return fakes::Resp::json(list);
    });
    hub.on("GET", "/org/name/resolve/main/m-Q4_K_M.gguf",
           [this](const fakes::Req&) { return fakes::Resp::text(model_body); });
    // Both files are parts of one split model, 4000 + 4000 = 8000 bytes together, and neither has
    // a download route here.
    hub.on("GET", "/api/models/org/split/tree/main", [](const fakes::Req&) {
      return fakes::Resp::json(fakes::Json::parse(
          R"([{"path":"m-Q4_K_M-00001-of-00002.gguf","size":4000},{"path":"m-Q4_K_M-00002-of-00002.gguf","size":4000}])"));
    });
  }
  void TearDown() override {
    // The server is stopped first, while the environment still points to the temporary home and
    // before that folder is deleted with the fixture.
    lm::stop();
    lm::set_release_digest(std::nullopt);
    lm::testing::set_waits({});
    lode::net::endpoints().set("llama.release", "");
    lode::net::endpoints().set("hub", "");
    ::unsetenv("FAKE_LLAMA_MODE");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HF_HOME");
  }
  // run returns once the coroutine has ended and no work is left, so out is filled by then. It
  // also keeps this frame alive meanwhile, which is why the lambda may hold the arguments by
  // reference.
  lode::Result<std::string> start(std::string model, std::string quant) {
    std::optional<lode::Result<std::string>> out;
    lode::rt::asio::io_context io;
    lode::rt::asio::co_spawn(
        io,
        [&]() -> lode::rt::awaitable<void> {
          auto op = lm::run_bundled_model(model, quant);
          out.emplace(co_await std::move(op));
        },
        lode::rt::asio::detached);
    io.run();
    return std::move(*out);
  }
};

TEST_F(RuntimeStart, StartsServesAndStops) {
  auto r = start("org/name", "Q4_K_M");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(lm::runtime_status().dump(),
            R"({"installed":true,"running_model":"org/name:Q4_K_M","download_pct":null,"backend":"cpu","gpu":false})");
  fs::path base = home.path / "data" / "lodestone";
  // The local name joins the id and the file with double dashes in place of slashes. During the
  // download the ending is .part instead of .gguf, and that name must be gone afterwards.
  EXPECT_EQ(fs::file_size(base / "models" / "org--name--m-Q4_K_M.gguf"), model_body.size());
  EXPECT_FALSE(fs::exists(base / "models" / "org--name--m-Q4_K_M.part"));
  auto log = lm::server_log_tail(40);
  ASSERT_TRUE(log);
  // The fake server writes the arguments it was given to the log, so this shows that it was handed
  // the downloaded file.
  EXPECT_NE(log->find("model=" + (base / "models" / "org--name--m-Q4_K_M.gguf").string()), std::string::npos);
  EXPECT_NE(log->find("port=8767"), std::string::npos);
  EXPECT_EQ(lode::config::llm_model(), "org/name");
  EXPECT_EQ(lode::config::llm_url(), "http://localhost:8767/v1/chat/completions");

  // A real request shows that something answers on the port, beyond what the runtime has recorded
  // about itself.
  auto chat = lode::net::perform(lode::net::post("http://127.0.0.1:8767/v1/chat/completions").text("{}"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 200);

  lm::stop();
  EXPECT_EQ(lm::running_model(), std::nullopt);
  // There is no polling here: the port has to be free by the time stop returns.
  EXPECT_TRUE(lm::port_free(8767));
}

TEST_F(RuntimeStart, AForeignServerOnThePortStartsNothing) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Connections of an earlier test may still linger on this port, and SO_REUSEADDR lets the bind
  // succeed all the same.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8767);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The socket is closed straight after the start and before the fatal assertions, which leave the
  // test at once and would keep the port taken for the tests that follow.
  auto r = start("org/name", "Q4_K_M");
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "port 8767 is already in use");
  EXPECT_EQ(lm::running_model(), std::nullopt);
}

TEST_F(RuntimeStart, FailedStarts) {
  struct Case {
    const char* mode;
    std::string model;
    // Only the start of the message is fixed, because the server's own log follows the blank line.
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"exit", "org/name", "the model did not start.\n\n"},
      {"never-healthy", "org/name", "the model did not start.\n\n"},
  };
  for (const auto& c : cases) {
    ::setenv("FAKE_LLAMA_MODE", c.mode, 1);
    // Only the first wait differs from SetUp, 1.5 s instead of 10 s, so that a server which never
    // becomes healthy does not hold up the test.
    lm::testing::set_waits({1'500ms, 100ms, 1s});
    auto r = start(c.model, "Q4_K_M");
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.message().rfind(c.error_start, 0), 0u) << c.mode << ": " << r.message();
    EXPECT_NE(r.message().find("fake llama-server: model="), std::string::npos) << c.mode;
    // The next case needs port 8767 again, so no server may be carried over.
    lm::stop();
  }
  // The fake server is still set to never become healthy, so this other message shows that the id
  // check ends the start before any server is waited for.
  auto bad = start("org/na me", "Q4_K_M");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "invalid model id");
}

TEST_F(RuntimeStart, ACrashedServerIsNotShownAsRunning) {
  ::setenv("FAKE_LLAMA_MODE", "crash-after-ready", 1);
  auto r = start("org/name", "Q4_K_M");
  ASSERT_TRUE(r) << r.message();
  // The crash comes some time after the start has already succeeded, so it is polled for. If the
  // server is still shown after 5 s, the checks below fail.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (lm::running_model() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lm::runtime_status()["running_model"], nullptr);
  EXPECT_EQ(lm::runtime_status()["backend"], nullptr);
}

TEST_F(RuntimeStart, SplitOnlyRepositoryIsLeftToTheServer) {
  ::setenv("FAKE_LLAMA_MODE", "hf", 1);
  auto r = start("org/split", "Q4_K_M");
  ASSERT_TRUE(r) << r.message();
  auto log = lm::server_log_tail(40);
  ASSERT_TRUE(log);
  // With no unsplit file to fetch, the server is given the repository and the quantisation and
  // does the download itself.
  EXPECT_NE(log->find("hf=org/split:Q4_K_M"), std::string::npos);
  // The progress outlives the start here, since the download is the server's own: 1000 / (4000 +
  // 4000) is 12.5 %.
  EXPECT_EQ(lm::download_pct(), 12.5f) << "1000 of 8000 bytes in the hub cache";
}

// Polls until `done` holds or 60 s pass (a ceiling for a busy machine).
template <class F>
bool eventually(F done) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    // The limit is looked at only after the condition has failed, so a condition that already
    // holds passes without any sleep.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(RuntimeStart, AStopLandingJustBeforeTheStartLooksAtItsServerReportsTheStop) {
  // The stop takes the server down before the start looks at it: at a poll while the server
  // is not ready yet, and after a healthy answer. The server is gone because of the stop,
  // so the start reports the stop, not a failed or missing server.
  struct Case {
    const char* moment;
    // Null leaves the fake server in its normal mode, in which it becomes healthy.
    const char* mode;
  };
  for (const Case c : {Case{"poll", "never-healthy"}, Case{"healthy", nullptr}}) {
    if (c.mode) {
      ::setenv("FAKE_LLAMA_MODE", c.mode, 1);
    } else {
      ::unsetenv("FAKE_LLAMA_MODE");
    }
    std::atomic<bool> fired{false};
    lm::testing::set_before_look([&](std::string_view moment) {
      // The hook can run at many polls. The exchange lets only the first matching call stop the
      // server, and fired later proves that the moment was reached at all.
      if (moment == c.moment && !fired.exchange(true)) lm::stop();
    });
    auto r = start("org/name", "Q4_K_M");
    // The hook refers to locals of this round, so it is taken out before they go out of scope.
    lm::testing::set_before_look({});
    ASSERT_TRUE(fired) << c.moment;
    ASSERT_FALSE(r) << c.moment;
    EXPECT_EQ(r.message(), lm::kStartStopped) << c.moment;
    EXPECT_EQ(lm::running_model(), std::nullopt) << c.moment;
    EXPECT_TRUE(lm::port_free(8767)) << c.moment;
  }
}

TEST_F(RuntimeStart, AStopCallsOffAStartInProgress) {
  // Slow pieces, so each phase lasts long enough to be stopped in.
  std::vector<std::string> pieces;
  // This gives 33 pieces, which at 100 ms apart take about three seconds to send.
  for (std::size_t i = 0; i < model_body.size(); i += 65536) pieces.push_back(model_body.substr(i, 65536));
  const std::string asset = *lm::asset_for(lm::Variant::Cpu);
  const std::string release_path = "/ggml-org/llama.cpp/releases/download/b9487/" + asset;
  fs::path base = home.path / "data" / "lodestone";
  fs::path part = base / "models" / "org--name--m-Q4_K_M.part";
  // Each phase arranges the fakes so that a start lingers there, and reached tells from outside
  // that it has arrived. The order matters: each later arrange puts back the quick answer for the
  // step its predecessor slowed down.
  struct Phase {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> reached;
  };
  const std::vector<Phase> phases = {
      {"installing",
       [&] {
         std::string archive = release->archive();
         release->server().on("GET", release_path, [archive](const fakes::Req&) {
           std::vector<std::string> cut;
           // Pieces of 64 bytes sent 200 ms apart stretch even a small archive over a long reply.
           for (std::size_t i = 0; i < archive.size(); i += 64) cut.push_back(archive.substr(i, 64));
           return fakes::Resp::stream(cut, 200ms);
         });
       },
       [&] { return release->downloads() > 0; }},
      {"downloading the model",
       [&] {
         release->server().on("GET", release_path,
                              [this](const fakes::Req&) { return fakes::Resp::text(release->archive()); });
         hub.on("GET", "/org/name/resolve/main/m-Q4_K_M.gguf",
                [pieces](const fakes::Req&) { return fakes::Resp::stream(pieces, 100ms); });
       },
       [&] { return fs::exists(part); }},
      {"waiting for the server",
       [&] {
         hub.on("GET", "/org/name/resolve/main/m-Q4_K_M.gguf",
                [this](const fakes::Req&) { return fakes::Resp::text(model_body); });
         ::setenv("FAKE_LLAMA_MODE", "never-healthy", 1);
       },
       [&] { return lm::running_model().has_value(); }},
  };
  for (const auto& ph : phases) {
    ph.arrange();
    // These values must survive a stopped start, which shows that the settings are not written
    // before the server is ready.
    lode::config::set_llm("http://127.0.0.1:9/v1/chat/completions", "before");
    std::optional<lode::Result<std::string>> r;
    // start blocks until the coroutine ends, so it gets its own thread and the stop can come from
    // this one. The result is read only after the join.
    std::thread t([&] { r.emplace(start("org/name", "Q4_K_M")); });
    ASSERT_TRUE(eventually(ph.reached)) << ph.name;
    lm::stop();
    t.join();  // the stop's own answer, not a readiness wait or a download running out
    ASSERT_TRUE(r && !*r) << ph.name;
    EXPECT_EQ(r->message(), lm::kStartStopped) << ph.name;
    EXPECT_FALSE(fs::exists(part)) << ph.name << ": no partial file";
    EXPECT_EQ(lm::running_model(), std::nullopt) << ph.name << ": no server";
    EXPECT_TRUE(lm::port_free(8767)) << ph.name;
    EXPECT_EQ(lm::download_pct(), std::nullopt) << ph.name;
    EXPECT_EQ(lode::config::llm_model(), "before") << ph.name;
    EXPECT_EQ(lode::config::llm_url(), "http://127.0.0.1:9/v1/chat/completions") << ph.name;
    // This is checked for one phase only: in the waiting phase the download was complete before
    // the stop, so its file may rightly be there.
    if (std::string(ph.name) == "downloading the model")
      EXPECT_FALSE(fs::exists(base / "models" / "org--name--m-Q4_K_M.gguf")) << "the stopped download never landed";
  }

  // Stopping leaves nothing behind that holds up the next start.
  ::unsetenv("FAKE_LLAMA_MODE");
  // The process and folders are the same as before, so a stop request that outlived its own start
  // would end this one too.
  auto again = start("org/name", "Q4_K_M");
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(lode::config::llm_model(), "org/name");
}

}  // namespace
