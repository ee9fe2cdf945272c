#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a port chosen at run time, for tests.
//
//   fakes::HttpServer s;
//   s.on("GET", "/v1/x", [](const fakes::Req& r) { return fakes::Resp::json({{"ok", true}}); });
//   auto res = lode::net::perform(lode::net::get(s.url("/v1/x")));
//   EXPECT_EQ(s.last().header("Authorization"), "Bearer t");
//
// Handlers run on the server's own thread; requests are recorded before the handler runs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/tls_certs.hpp"

namespace fakes {

using Millis = std::chrono::milliseconds;
using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=1&b=x%20y" (also "+" as a space) into pairs, in order.
Pairs decode_params(std::string_view encoded);

struct Req {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without the "?"
  Pairs headers;
  std::string body;

  // First header of that name, compared without case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  Pairs params() const { return decode_params(query); }
  Pairs form() const { return decode_params(body); }
  std::optional<std::string> param(std::string_view key) const;
  Json json() const;  // throws on invalid JSON, which fails the test
};

struct Resp {
  int status = 200;
  Pairs headers;
  std::string body;
  Millis delay{0};    // wait before answering
  bool drop = false;  // close the connection without answering
  // Streamed body: written chunk by chunk, `chunk_delay` before each. Sent with
  // chunked framing, or with a Content-Length (the sum, or `announce`) when chunked is false.
  std::vector<std::string> chunks;
  Millis chunk_delay{0};
  bool chunked = true;
  std::optional<std::uint64_t> announce;

  static Resp text(std::string body, int status = 200);
  static Resp json(const Json& body, int status = 200);
  static Resp redirect(std::string location, int status = 302);
  static Resp close();  // drop the connection without an answer
  static Resp stream(std::vector<std::string> chunks, Millis gap = Millis(0), bool chunked = true);
  Resp& header(std::string name, std::string value);
  Resp& after(Millis d);
};

using Handler = std::function<Resp(const Req&)>;

class HttpServer {
 public:
  HttpServer();                       // http://
  explicit HttpServer(TlsCert cert);  // https:// with this certificate
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes on the exact method and path (query not included). Unrouted requests get the
  // fallback, 404 by default.
  void on(std::string method, std::string path, Handler h);
  void fallback(Handler h);

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT" (https for a TLS server)
  std::string url(std::string_view path) const;

  std::vector<Req> requests() const;
  std::size_t request_count() const;
  Req last() const;  // the latest request (empty when none came)
  // Waits until at least n requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t n, Millis timeout = Millis(5000)) const;
  // TLS handshakes that failed (for example the client refused the certificate).
  int tls_failures() const;

  struct State;

 private:
  std::unique_ptr<State> st_;
};

}  // namespace fakes
