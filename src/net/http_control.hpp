#pragma once
// Controls over a request beyond its builders: a server that answers only when it is done,
// a blocking transfer called off from another thread, and the no-data limit of tests.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/http.hpp"

namespace lode::net {

// The server sends nothing until its whole answer is ready (a model composing its reply, a
// backtest running): silence is waited out up to the request's time-out (set it first), which
// still bounds the whole transfer and ends it with its own text. Without a time-out the
// no-data limit stays.
Request& answers_when_done(Request& r);

// As perform and perform_stream; once `stop` turns true the transfer ends within a second
// and fails with "request cancelled".
Result<Response> perform(const Request& req, std::shared_ptr<const std::atomic<bool>> stop);
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk, std::shared_ptr<const std::atomic<bool>> stop);

namespace testing {
// The no-data limit of requests that keep kDefaultStallLimit (back to it with nullopt), so a
// test can show a quiet server outlasting it without waiting a minute.
void set_default_stall_limit(std::optional<std::chrono::seconds> limit);
// One address (as written, "127.0.0.1") that the redirect rule of downloads counts as a
// public server's, so that a local fake can stand for a release host; nullopt: none.
void count_as_public(std::optional<std::string> address);
// How many transfers go out at once to one server on the order lane, and reads to one
// server: from the open-file limit the process started with.
std::size_t order_places_per_server();
std::size_t read_places_per_server();
}  // namespace testing

}  // namespace lode::net
