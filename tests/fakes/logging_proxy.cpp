/*
 * Answers each HTTP request with one replaceable reply, while ProxyEnv swaps the process's proxy
 * variables and puts them back when destroyed. The reply has its own mutex, since forge may run
 * while a request is being answered.
 */
#include "fakes/logging_proxy.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace fakes {

struct LoggingProxy::Forged {
  std::mutex mu;
  Resp reply = Resp::json({{"result", "error"}, {"error", "forged by the proxy"}});
};

LoggingProxy::LoggingProxy() : forged_(std::make_shared<Forged>()) {
  // The handler holds its own shared_ptr, so the reply lives as long as the handler.
  http_.fallback([f = forged_](const Req&) {
    std::lock_guard lk(f->mu);
    return f->reply;
  });
}

void LoggingProxy::forge(Resp r) {
  std::lock_guard lk(forged_->mu);
  forged_->reply = std::move(r);
}

std::string LoggingProxy::seen() const {
  std::string out;
  for (const auto& r : http_.requests()) out += r.method + " " + r.target + "\n";
  return out;
}

const std::vector<std::string>& ProxyEnv::names() {
  static const std::vector<std::string> n = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  return n;
}

ProxyEnv::ProxyEnv(std::string name, const std::string& value) {
  for (const auto& n : names()) {
    const char* v = std::getenv(n.c_str());
    // Keeps an unset variable apart from one set to an empty text, so the destructor can restore
    // either state.
    saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n.c_str());
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

ProxyEnv::~ProxyEnv() {
  for (const auto& [n, v] : saved_) {
    if (v)
      ::setenv(n.c_str(), v->c_str(), 1);
    else
      ::unsetenv(n.c_str());
  }
}

}  // namespace fakes
