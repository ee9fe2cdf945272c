/*
 * Turns a document of active weather alerts into at most eight energy-market events. The fetch
 * passes a successful reply's body to weather_events, which first has read_alerts check and read
 * the entire document, then matches each alert type against WEATHER_IMPACTS. Transport, status and
 * parse failures all come back as the Result's error, while an alert with no type or no matching
 * keyword is merely left out.
 */
#include "news/weather.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::news {

namespace {

const net::Endpoint kAlerts{kWeatherEndpoint, "https://api.weather.gov"};

// Only the record keys count as fields: a repeated key elsewhere (inside geometry, say)
// is none of our business.
bool is_alert_field(const sjson::Path& path, std::string_view key) {
  // Array elements appear in the path as "[]", so an alert's own keys sit at features, [] and its
  // details one level deeper, at features, [], properties.
  if (path.empty()) return key == "features";
  if (path.size() == 2 && path[0] == "features" && path[1] == "[]") return key == "id" || key == "properties";
  if (path.size() == 3 && path[0] == "features" && path[2] == "properties")
    return key == "event" || key == "areaDesc" || key == "sent";
  return false;
}

// A key that sjson::optional doesn't find gives an empty optional and no error; a value that
// sjson::text can't read fails the caller.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view key) {
  const Json* v = sjson::optional(obj, key);
  if (!v) return std::optional<std::string>{};
  auto t = sjson::text(*v);
  if (!t) return t.error();
  return std::optional<std::string>(std::move(*t));
}

struct Alert {
  std::string id;
  std::optional<std::string> event, area, sent;
};

// All or nothing: one feature without an id or properties, or with a field of the wrong type,
// fails the whole document, even if the alerts before it were good. An empty features array gives
// an empty list.
Result<std::vector<Alert>> read_alerts(std::string_view body) {
  auto doc = sjson::parse(body, is_alert_field);
  if (!doc) return doc.error();
  if (!doc->is_object()) return err(fmt::format("invalid type: {}, expected struct AlertResp", sjson::kind(*doc)));
  auto features = sjson::required(*doc, "features");
  if (!features) return features.error();
  if (!(*features)->is_array())
    return err(fmt::format("invalid type: {}, expected a sequence", sjson::kind(**features)));
  std::vector<Alert> out;
  for (const Json& f : **features) {
    if (!f.is_object()) return err(fmt::format("invalid type: {}, expected struct Feature", sjson::kind(f)));
    auto id = sjson::required(f, "id");
    if (!id) return id.error();
    auto id_text = sjson::text(**id);
    if (!id_text) return id_text.error();
    auto props = sjson::required(f, "properties");
    if (!props) return props.error();
    if (!(*props)->is_object())
      return err(fmt::format("invalid type: {}, expected struct Props", sjson::kind(**props)));
    Alert a;
    a.id = std::move(*id_text);
    auto ev = opt_text(**props, "event");
    if (!ev) return ev.error();
    auto area = opt_text(**props, "areaDesc");
    if (!area) return area.error();
    auto sent = opt_text(**props, "sent");
    if (!sent) return sent.error();
    a.event = std::move(*ev);
    a.area = std::move(*area);
    a.sent = std::move(*sent);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

Result<std::vector<MarketEvent>> weather_events(std::string_view body) {
  auto alerts = read_alerts(body);
  if (!alerts) return alerts.error();
  std::vector<MarketEvent> out;
  std::set<std::string> used;
  for (const Alert& a : *alerts) {
    // Matching runs on a lower-cased copy, since the table's keywords are lower case; "Winter
    // Storm Warning" passes the first eight rows and stops at "winter storm", giving NG.
    if (!a.event) continue;
    const std::string low = text::lower(*a.event);
    const WeatherImpact* row = nullptr;
    for (const auto& w : WEATHER_IMPACTS)
      if (low.find(w.keyword) != std::string::npos) {
        row = &w;
        break;
      }
    if (!row) continue;
    // Keyed on the full alert type, not the keyword, so "Freeze Warning" and "Hard Freeze Warning"
    // both stay, while a second "Freeze Warning" for another area is dropped. The first in
    // document order supplies the id, time and area.
    if (!used.insert(*a.event).second) continue;
    MarketEvent e;
    e.id = "wx-" + a.id;
    // A missing or unreadable sent time becomes 0.
    e.time = a.sent ? dates::rfc3339_secs(*a.sent).value_or(0) : 0;
    e.quality = "hour";
    std::string area;
    // Only the first area is kept: "Coastal Dade; Inland Dade" gives "Coastal Dade". Without a
    // semicolon, find returns npos and substr takes the whole text.
    if (a.area) area = text::trim(std::string_view(*a.area).substr(0, a.area->find(';')));
    e.title = area.empty() ? *a.event : *a.event + " \u2014 " + area;
    e.category = "weather";
    e.source = "NWS";
    e.tags = {std::string(row->instrument), row->instrument == "CL" ? "oil-supply" : "natgas"};
    e.instrument = std::string(row->instrument);
    e.reason = std::string(row->impact);
    out.push_back(std::move(e));
    if (out.size() == kMaxWeatherEvents) break;
  }
  return out;
}

rt::awaitable<Result<std::vector<MarketEvent>>> fetch_weather_events(FeedClient client) {
  // The comma of the severity list goes unescaped, as the service documents it.
  net::Request req = net::get(kAlerts.url() + "/alerts/active?status=actual&severity=Severe,Extreme");
  req.header("Accept", "application/geo+json");
  req.agent(client.user_agent).timeout_secs(kWeatherTimeout.count()).body_cap(kMaxAlertBytes);
  auto fetching = net::fetch(std::move(req));
  auto resp = co_await std::move(fetching);
  if (!resp) co_return resp.error();
  // Checked before the body is parsed, so an error page is reported by its status and not as
  // malformed JSON.
  if (resp->status >= 400) co_return err(net::status_error(resp->status));
  co_return weather_events(resp->body);
}

}  // namespace lode::news
