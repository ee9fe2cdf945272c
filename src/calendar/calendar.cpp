/*
 * Downloads the current week's economic calendar and turns it into typed events, then into JSON
 * for the command's caller. The command awaits the loader, which checks for a transport failure
 * and then the HTTP status before handing the body to the parser. The parser reads row by row and
 * stops at the first malformed one, so a caller gets the whole week or an error. Errors travel as
 * values at each step, and the JSON parser is told not to throw.
 */
#include "calendar/calendar.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::calendar {

namespace {

const net::Endpoint kService{"calendar", "https://nfs.faireconomy.media"};

using RawJson = nlohmann::json;

// Puts the same prefix on each parsing failure, so callers see one form of message whether the
// body, a row or a field is at fault.
Error decode_error(std::string detail) { return err("error decoding response body: " + std::move(detail)); }

// Stricter than opt_text: an absent key and a null are both errors here, while an empty string
// passes.
Result<std::string> req_text(const RawJson& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return decode_error(fmt::format("missing field `{}`", key));
  if (!it->is_string())
    return decode_error(fmt::format("invalid type: {}, expected a string for field `{}`", it->type_name(), key));
  return it->get<std::string>();
}

// Absent and null both mean the service printed nothing.
Result<std::string> opt_text(const RawJson& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return decode_error(fmt::format("invalid type: {}, expected a string for field `{}`", it->type_name(), key));
  return it->get<std::string>();
}

// Fields are checked in a fixed order, so a row with several faults reports the first: a row
// lacking both title and date names title. Keys not read here are ignored.
Result<CalendarEvent> read_row(const RawJson& row) {
  if (!row.is_object()) return decode_error(fmt::format("invalid type: {}, expected struct FfEvent", row.type_name()));
  auto title = req_text(row, "title");
  if (!title) return title.error();
  auto country = req_text(row, "country");
  if (!country) return country.error();
  auto date = req_text(row, "date");
  if (!date) return date.error();
  auto impact = req_text(row, "impact");
  if (!impact) return impact.error();
  auto forecast = opt_text(row, "forecast");
  if (!forecast) return forecast.error();
  auto previous = opt_text(row, "previous");
  if (!previous) return previous.error();
  CalendarEvent e;
  // A date that is a string but does not parse keeps its row with time 0; a missing or non-string
  // date has already failed above and fails the whole week.
  e.time = rfc3339_secs(*date).value_or(0);
  e.currency = std::move(*country);
  e.title = std::move(*title);
  e.impact = std::move(*impact);
  e.forecast = std::move(*forecast);
  e.previous = std::move(*previous);
  return e;
}

}  // namespace

cmd::Json to_json(const CalendarEvent& e) {
  cmd::Json j = cmd::Json::object();
  j["time"] = e.time;
  j["currency"] = e.currency;
  j["title"] = e.title;
  j["impact"] = e.impact;
  j["forecast"] = e.forecast;
  j["previous"] = e.previous;
  return j;
}

Result<std::vector<CalendarEvent>> parse_week(std::string_view body) {
  RawJson j = RawJson::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which must be tested before the
  // type. An empty body ends here too, whereas "[]" is valid and gives an empty list.
  if (j.is_discarded()) return decode_error("expected value");
  if (!j.is_array()) return decode_error(fmt::format("invalid type: {}, expected a sequence", j.type_name()));
  std::vector<CalendarEvent> out;
  out.reserve(j.size());
  for (const auto& row : j) {
    auto e = read_row(row);
    if (!e) return e.error();
    out.push_back(std::move(*e));
  }
  return out;
}

rt::awaitable<Result<std::vector<CalendarEvent>>> load() {
  net::Request req = net::get(kService.url() + "/ff_calendar_thisweek.json");
  req.agent(kUserAgent).timeout_secs(kTimeoutSecs).body_cap(kMaxBodyBytes);
  // Bound to a local before the await (see core/runtime.hpp).
  auto fetching = net::fetch(std::move(req));
  auto resp = co_await std::move(fetching);
  if (!resp) co_return resp.error();
  // Checked before parsing, so an HTTP error page is reported by its status and not as a decoding
  // error.
  if (!resp->success()) co_return err(net::status_error(resp->status));
  co_return parse_week(resp->body);
}

rt::awaitable<Result<cmd::Json>> cmd_load_calendar(cmd::Ctx, cmd::NoArgs) {
  auto loading = load();
  auto rows = co_await std::move(loading);
  if (!rows) co_return rows.error();
  // Made an array explicitly, so a week without events answers [] and not null.
  cmd::Json out = cmd::Json::array();
  for (const CalendarEvent& e : *rows) out.push_back(to_json(e));
  co_return out;
}

}  // namespace lode::calendar
