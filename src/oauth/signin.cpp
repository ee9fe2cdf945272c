// Starting a sign-in (the sign-in service probed, the URL answered) and its flow in the
// background: one at a time, a new one replacing the old, one "oauth-result" each.
#include "oauth/signin.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/http.hpp"
#include "oauth/signin_internal.hpp"
#include "oauth/store.hpp"
#include "platform/shell.hpp"

namespace lode::oauth {

namespace {

using namespace signin_internal;
using net::Json;

struct TimingSlot {
  std::mutex mu;
  testing::Timings t;
};
TimingSlot& timing_slot() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& s = *new TimingSlot();
  return s;
}

// The flow slot: the most recent flow's task and its stop flag. The flag catches an
// abort that lands before the task first runs.
struct Flow {
  rt::TaskHandle task;
  std::shared_ptr<std::atomic<bool>> stopped;
};
struct FlowSlot {
  std::mutex mu;
  Flow flow;
  // Replaced flows whose tasks may not have ended yet. A replaced flow can end while it
  // still waits for the one before it, so the newest must wait for all of them, not only
  // the last, before it binds the port they may still hold.
  std::vector<rt::TaskHandle> ending;
};
FlowSlot& FLOW_TASK() {
  static auto& s = *new FlowSlot();
  return s;
}

// Waits (bounded) until the aborted flows' tasks have ended, so their listeners have let
// the port go before the next one binds.
rt::awaitable<void> until_finished(std::vector<rt::TaskHandle> tasks) {
  auto running = [&] {
    for (const auto& t : tasks)
      if (!t.finished()) return true;
    return false;
  };
  for (int i = 0; i < 500 && running(); ++i) co_await rt::sleep(rt::Millis(10));
}

void emit_result(Shell* shell, const std::string& provider, const Status& s) {
  if (shell == nullptr) return;
  Json payload;
  if (s) {
    payload["ok"] = true;
    payload["provider"] = provider;
  } else {
    payload["error"] = s.message();
    payload["ok"] = false;
    payload["provider"] = provider;
  }
  shell->emit("oauth-result", payload);
}

rt::awaitable<void> flow_body(Shell* shell, std::string provider, std::uint16_t port, std::string state,
                              std::string verifier, std::shared_ptr<std::atomic<bool>> stopped) {
  auto op = listen_and_exchange(provider, port, std::move(state), std::move(verifier));
  auto timed = rt::timeout(std::move(op), testing::timings().flow_limit);
  auto r = co_await std::move(timed);
  if (stopped && stopped->load()) co_return;  // replaced: the new flow reports
  Status s = r ? *r : Status(err("timed out waiting for the browser sign-in"));
  if (s)
    log::info("oauth", "{} connected", provider);
  else
    log::warn("oauth", "{} connect failed: {}", provider, s.message());
  emit_result(shell, provider, s);
}

}  // namespace

std::optional<std::uint16_t> port_of(std::string_view provider) {
  if (provider == "tastytrade") return 8451;
  if (provider == "coinbase") return 8452;
  if (provider == "alpaca") return 8453;
  return std::nullopt;
}

rt::awaitable<void> run_flow(Shell* shell, std::string provider, std::uint16_t port, std::string state,
                             std::string verifier) {
  auto op = flow_body(shell, std::move(provider), port, std::move(state), std::move(verifier), nullptr);
  co_await std::move(op);
}

rt::awaitable<Result<std::string>> begin(Shell* shell, std::string provider) {
  auto port = port_of(provider);
  if (!port) co_return err(fmt::format("unknown provider '{}'", provider));
  auto verifier = rand_b64(48);
  if (!verifier) co_return err(verifier.message());
  std::string challenge = challenge_of(*verifier);
  auto state = rand_b64(24);
  if (!state) co_return err(state.message());
  std::string env = env_of(provider);
  std::vector<std::string> secrets{*state, *verifier};

  std::string last = unreachable_text(net::FailKind::Other);
  std::optional<std::string> url;
  for (auto& base : bases()) {
    if (!base) {
      last = fmt::format("can't reach the sign-in service ({}); try again shortly", base.message());
      continue;
    }
    std::string probe =
        fmt::format("{}/{}/authorize?state={}&code_challenge={}&env={}", *base, provider, *state, challenge, env);
    net::Request req = net::get(probe);
    req.timeout_secs(10).redirects(false);
    auto op = net::fetch_attempt(std::move(req));
    auto attempt = co_await std::move(op);
    auto& res = attempt.result;
    if (!res) {
      // The transport's own words ("Could not resolve host: ...") go to the log; the
      // trader reads what failed and what to do.
      note_unreachable(*base, res.message(), secrets);
      last = unreachable_text(attempt.kind);
      continue;
    }
    long st = res->status;
    if (st >= 301 && st <= 308) {
      url = probe;
      break;
    }
    if (st == 400) {
      auto j = res->json();
      if (j && j->is_object()) {
        auto it = j->find("error");
        if (it != j->end() && it->is_string()) co_return err(scrub(it->get<std::string>(), secrets));
      }
      co_return err("bad request");
    }
    if (st == 503)
      co_return err(
          fmt::format("{} ({}) sign-in isn't configured on the server yet -- that environment's OAuth app "
                      "registration (client id + secret) is still pending.",
                      provider, env));
    last = fmt::format("sign-in service returned {}; try again shortly", st);
  }
  if (!url) co_return err(last);

  // Replace any earlier flow: abort it, and let the new one bind only once the old
  // listener has closed.
  auto& slot = FLOW_TASK();
  {
    std::lock_guard lk(slot.mu);
    Flow previous = std::move(slot.flow);
    if (previous.stopped) previous.stopped->store(true);
    if (previous.task) previous.task.abort();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t p = *port;
    std::string st = *state, ver = *verifier;
    std::erase_if(slot.ending, [](const rt::TaskHandle& t) { return t.finished(); });
    if (previous.task) slot.ending.push_back(previous.task);
    std::vector<rt::TaskHandle> before = slot.ending;
    slot.flow.stopped = stopped;
    slot.flow.task = rt::spawn([shell, provider, p, st, ver, stopped, before]() -> rt::awaitable<void> {
      auto wait = until_finished(before);
      co_await std::move(wait);
      if (stopped->load()) co_return;
      auto body = flow_body(shell, provider, p, st, ver, stopped);
      co_await std::move(body);
    });
  }
  co_return *url;
}

namespace testing {

void set_timings(Timings t) {
  auto& s = timing_slot();
  std::lock_guard lk(s.mu);
  s.t = t;
}

Timings timings() {
  auto& s = timing_slot();
  std::lock_guard lk(s.mu);
  return s.t;
}

void stop_flow() {
  rt::TaskHandle task;
  {
    auto& slot = FLOW_TASK();
    std::lock_guard lk(slot.mu);
    if (slot.flow.stopped) slot.flow.stopped->store(true);
    task = slot.flow.task;
    if (task) task.abort();
    slot.flow = {};
  }
  for (int i = 0; task && i < 500 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace testing

}  // namespace lode::oauth
