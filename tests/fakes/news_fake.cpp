/*
 * Serves news feeds, search results and weather alerts over HTTP for tests and counts each kind.
 * answer routes a request by its path, counts it and notes how long it will be held. answer_feed
 * then picks the body by host: a few special hosts give slow, very large or unusual documents, a
 * name found in the corpus gives that file, and otherwise a feed is generated with dates relative
 * to now. Settings and counters are shared under mu_, which is held in short scopes.
 */
#include "fakes/news_fake.hpp"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace fakes {

namespace {

std::string gzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialized stream. With this much room one Z_FINISH call can complete
  // the output, and total_out then gives the length to keep.
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Meant for element text: quotes stay as they are, so the result does not suit an attribute value.
// Text that is already escaped would be escaped again, "&amp;" becoming "&amp;amp;".
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out.push_back(c);
  }
  return out;
}

// 1714564800 gives "Wed, 01 May 2024 12:00:00 GMT". The day and month names follow the process's C
// locale, which is English unless changed.
std::string rfc822(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string rfc3339(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Used for the spans in open_, which must not shift when the system clock is set; the dates inside
// feeds use wall_now instead.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives two results, 10 and 20 minutes old. The ids come from a hash of the query, so repeating a
// query in the same process repeats its ids.
std::string search_answer(const std::string& q) {
  const std::int64_t now = wall_now();
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>\"" << xml_escape(q)
    << "\" - Search</title>\n";
  for (int i = 1; i <= 2; ++i) {
    o << "<item><title>Result " << i << " for " << xml_escape(q) << " - Wire</title>"
      << "<link>https://search.example/articles/" << i << "</link>"
      << "<guid isPermaLink=\"false\">search-" << std::hash<std::string>{}(q) % 100000 << "-" << i << "</guid>"
      << "<pubDate>" << rfc822(now - 600 * i) << "</pubDate>"
      << "<description>&lt;a href=\"https://search.example/articles/" << i << "\"&gt;Result&lt;/a&gt;</description>"
      << "</item>\n";
  }
  o << "</channel></rss>\n";
  return o.str();
}

// Adds whole items until the text reaches 8 MiB and 1024 bytes (8,389,632), then closes the tags,
// so the feed is still well-formed XML and stands out by its size alone.
std::string huge_feed() {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Huge</title>";
  const std::string item = "<item><title>Padding headline to pass the cap</title><guid>h</guid></item>";
  while (out.size() < (8u << 20) + 1024) out += item;
  out += "</channel></rss>";
  return out;
}

// Each entity holds ten of the one before it: lol1 is ten times "lol", and lol9 is 10^9 times, or
// 3,000,000,000 characters from a short document. It shows how a feed reader treats nested
// entities.
constexpr const char* kLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<rss version="2.0"><channel><title>Laughs</title>
<item><title>&lol9;</title><guid>laugh-1</guid></item>
</channel></rss>
)";

// The external DTD, the general entity and the parameter entity all point below base, so a parser
// that follows one of them sends a request there. answer_feed passes this server's own address,
// where these paths get a 404.
std::string xxe(const std::string& base) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"" + base +
         "/evil/dtd\" [\n"
         "  <!ENTITY ext SYSTEM \"" +
         base +
         "/evil/entity\">\n"
         "  <!ENTITY % pe SYSTEM \"" +
         base +
         "/evil/pe\">\n"
         "  %pe;\n"
         "]>\n<rss version=\"2.0\"><channel><title>XXE</title>\n"
         "<item><title>Before &ext; after</title><guid>x-1</guid></item>\n</channel></rss>\n";
}

// "wire/top.xml" gives "top.xml" and a text without a slash is returned whole. A trailing slash
// gives an empty name, which corpus answers with an empty text.
std::string last_segment(const std::string& path) {
  auto at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string NewsFake::corpus_dir() { return LODESTONE_FEED_CORPUS; }

std::string NewsFake::corpus(const std::string& name) {
  // Only a plain file name is accepted, which keeps the read inside the corpus directory. A
  // refused name, a file that cannot be opened and an empty file all give an empty text, which
  // answer_feed takes as "not in the corpus".
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) return {};
  std::ifstream in(corpus_dir() + "/" + name, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string NewsFake::fresh_feed(const std::string& host, std::int64_t now) {
  static constexpr const char* kTitles[] = {
      "Oil prices climb as OPEC weighs deeper output cuts",   "Fed officials signal patience on rate cuts",
      "Gold and silver rally on safe-haven demand",           "Treasury yields slip after soft inflation data",
      "Natural gas futures jump on cold weather forecasts",   "Bitcoin steadies as ETF inflows resume",
      "Copper hits a two-month high on China stimulus hopes", "Local team wins the weekend cup final",
  };
  // Gives each host its own spread of dates, the same on every fetch within a run. The ids use
  // just the host and the index, so a later fetch repeats them while the dates move along with
  // now.
  const std::size_t salt = std::hash<std::string>{}(host);
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>" << xml_escape(host)
    << "</title>\n";
  for (std::size_t k = 0; k < std::size(kTitles); ++k) {
    // The age is a host-dependent part of 0 to 2999 s, plus 60 s, plus 600 s per index. With a
    // first part of 500, item 0 is 560 s old. The oldest possible item is 2999 + 60 + 4200 = 7259
    // s old, and the items need not be in order of date.
    const std::int64_t t = now - static_cast<std::int64_t>(((salt >> (k % 16)) % 3000) + 60 + 600 * k);
    o << "<item><title>" << xml_escape(kTitles[k]) << " (" << xml_escape(host) << ")</title>"
      << "<link>https://" << xml_escape(host) << "/story/" << k << "</link>"
      << "<guid isPermaLink=\"false\">" << xml_escape(host) << "-" << k << "</guid>"
      << "<pubDate>" << rfc822(t) << "</pubDate></item>\n";
  }
  o << "</channel></rss>\n";
  return o.str();
}

// The serial goes into each id, so a fetch with a new serial brings items a reader has not seen:
// host "wire" with serial 3 gives "wire-a-3". The malformed item stands between good ones, so a
// test can tell whether those after it are still read.
std::string NewsFake::troubled_feed(const std::string& host, std::int64_t now, std::size_t serial) {
  const std::string h = xml_escape(host);
  const std::string n = std::to_string(serial);
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>" << h << "</title>\n";
  // Writes the title as it is, so callers must pass text that is already escaped, such as h.
  auto item = [&](const std::string& title, const std::string& tag, std::int64_t t) {
    o << "<item><title>" << title << "</title><link>https://" << h << "/story/" << tag << "</link>"
      << "<guid isPermaLink=\"false\">" << h << "-" << tag << "-" << n << "</guid>"
      << "<pubDate>" << rfc822(t) << "</pubDate></item>\n";
  };
  item("Crude stocks draw for a third week (" + h + ")", "a", now - 900);
  item("Dated in 2099: crude output steady (" + h + ")", "future", 4'070'908'800);  // 2099-01-01
  // A malformed item: its title's markup is never closed.
  o << "<item><title>Malformed one <b>unclosed</title><guid>A3-mal-" << n << "</guid><pubDate>" << rfc822(now - 60)
    << "</pubDate></item>\n";
  item("Copper and gold steady after a volatile week (" + h + ")", "b", now - 1800);
  item("Publisher clock ten minutes fast: Fed holds (" + h + ")", "ahead", now + 600);
  o << "</channel></rss>\n";
  return o.str();
}

void NewsFake::troubled(bool on) {
  std::lock_guard lk(mu_);
  troubled_ = on;
}

// The alerts are between 1800 and 9000 s old, measured back from now, so they stay recent whenever
// the test runs.
std::string NewsFake::fresh_alerts(std::int64_t now) {
  struct A {
    const char* id;
    const char* event;
    const char* area;
    std::int64_t ago;
  };
  static constexpr A kAlerts[] = {
      {"urn:oid:fake.1", "Hurricane Warning", "Harris, TX; Galveston, TX", 3600},
      {"urn:oid:fake.2", "Tornado Warning", "Tulsa, OK", 1800},
      {"urn:oid:fake.3", "Winter Storm Warning", "Erie, PA; Crawford, PA", 7200},
      {"urn:oid:fake.4", "Winter Storm Warning", "Chautauqua, NY", 5400},
      {"urn:oid:fake.5", "Hard Freeze Warning", "Midland, TX", 9000},
  };
  Json features = Json::array();
  for (const auto& a : kAlerts)
    features.push_back({{"id", a.id},
                        {"type", "Feature"},
                        {"geometry", nullptr},
                        {"properties", {{"event", a.event}, {"areaDesc", a.area}, {"sent", rfc3339(now - a.ago)}}}});
  return Json{{"type", "FeatureCollection"}, {"features", features}}.dump();
}

void NewsFake::feed_delay(Millis d) {
  std::lock_guard lk(mu_);
  feed_delay_ = d;
}

// The delay for a host replaces the general feed_delay and is not added to it.
void NewsFake::hang_host(std::string host, Millis d) {
  std::lock_guard lk(mu_);
  hang_[std::move(host)] = d;
}

// An empty optional brings back the generated alerts.
void NewsFake::alerts(std::optional<Resp> r) {
  std::lock_guard lk(mu_);
  alerts_ = std::move(r);
}

NewsFake::Counts NewsFake::counts() const {
  Counts c;
  {
    std::lock_guard lk(mu_);
    c.feeds = feeds_;
    c.search = search_;
    c.nws = nws_;
  }
  // Read after mu_ is released, so the chat numbers can be from a slightly later moment than the
  // three above.
  c.chat = chat_.count();
  c.auth = chat_.keyed();
  return c;
}

// Turns each span into +1 at its start and -1 at its end, sorts these marks by time and takes the
// highest running sum. Spans 0 to 100 and 50 to 150 give 2, while 0 to 100 and 100 to 200 give 1,
// because -1 sorts before +1 at the same time. For the same reason a request without a wait does
// not raise the peak.
std::size_t NewsFake::peak_open() const {
  std::vector<std::pair<std::int64_t, int>> marks;
  {
    std::lock_guard lk(mu_);
    for (const auto& [from, to] : open_) {
      marks.emplace_back(from, +1);
      marks.emplace_back(to, -1);
    }
  }
  // An answer ending at the instant another arrives does not overlap it.
  std::sort(marks.begin(), marks.end());
  long open = 0, peak = 0;
  for (const auto& m : marks) {
    open += m.second;
    peak = std::max(peak, open);
  }
  return static_cast<std::size_t>(peak);
}

std::string NewsFake::summary() const {
  const Counts c = counts();
  std::ostringstream o;
  o << "fake_news: feeds=" << c.feeds << " search=" << c.search << " nws=" << c.nws << " chat=" << c.chat
    << " auth=" << c.auth;
  return o.str();
}

NewsFake::NewsFake() {
  http_.fallback([this](const Req& r) { return answer(r); });
}

void NewsFake::slow_delay(Millis d) {
  std::lock_guard lk(mu_);
  slow_ = d;
}

// Methods other than GET and unknown paths are turned away before any counter is raised.
Resp NewsFake::answer(const Req& r) {
  if (r.method != "GET") return Resp::text("method not allowed", 405);
  if (r.path == "/alerts/active") {
    std::lock_guard lk(mu_);
    ++nws_;
    // A reply set through alerts replaces the generated one but is still counted.
    if (alerts_) return *alerts_;
    return Resp::text(fresh_alerts(wall_now())).header("Content-Type", "application/geo+json");
  }
  const bool search = r.path == "/rss/search";
  if (!search && !r.path.starts_with("/feeds/")) return Resp::text("not found", 404);
  // 7 is the length of "/feeds/": "/feeds/wire/top.xml" leaves "wire/top.xml", whose host is
  // "wire". Without a further slash the whole rest is the host.
  const std::string rest = search ? std::string() : r.path.substr(7);
  const std::string host = rest.substr(0, rest.find('/'));
  Millis wait{0};
  {
    std::lock_guard lk(mu_);
    ++(search ? search_ : feeds_);
    wait = feed_delay_;
    if (auto it = hang_.find(host); it != hang_.end()) wait = it->second;
    const std::int64_t t = steady_ms();
    // The span is entered on arrival with its planned end and covers only this wait, not the extra
    // delay of the "slow" host.
    open_.emplace_back(t, t + wait.count());
  }
  // Called after the scope above has ended, because answer_feed takes mu_ itself.
  Resp out = answer_feed(r, search, rest, host);
  // Added, not assigned, so a delay already in the reply is kept.
  out.delay += wait;
  return out;
}

// The special hosts are tested before the corpus, so for most of them the rest of the path has no
// effect; "gzip-encoded" still takes its file name from it.
Resp NewsFake::answer_feed(const Req& r, bool search, const std::string& rest, const std::string& host) {
  if (search) {
    Resp resp = Resp::text(search_answer(r.param("q").value_or("")));
    resp.header("Content-Type", "application/rss+xml; charset=UTF-8");
    return resp;
  }
  if (host == "slow") {
    Millis d;
    {
      std::lock_guard lk(mu_);
      d = slow_;
    }
    return Resp::text(corpus("default.xml")).after(d);
  }
  if (host == "huge") return Resp::text(huge_feed());
  if (host == "laughs") return Resp::text(kLaughs);
  if (host == "xxe") return Resp::text(xxe(url()));
  const std::string name = last_segment(rest);
  if (host == "gzip-encoded") {
    // Compressed on the way out and declared as a content encoding, so an HTTP client can undo it.
    // A corpus file ending in ".gz" is instead sent as stored, with gzip as its content type.
    Resp resp = Resp::text(gzip(corpus(name)));
    resp.header("Content-Encoding", "gzip");
    return resp;
  }
  std::string body = corpus(name);
  if (body.empty()) {
    bool troubled = false;
    std::size_t serial = 0;
    {
      std::lock_guard lk(mu_);
      troubled = troubled_;
      // answer has already raised feeds_ for this request, so the serial starts at 1.
      serial = feeds_;
    }
    body = troubled ? troubled_feed(host, wall_now(), serial) : fresh_feed(host, wall_now());
    return Resp::text(body).header("Content-Type", "application/rss+xml");
  }
  // The name alone decides status and type: a file ending in ".404.html" is sent with its body but
  // with status 404.
  if (name.ends_with(".404.html")) return Resp::text(body, 404).header("Content-Type", "text/html");
  if (name.ends_with(".gz")) return Resp::text(body).header("Content-Type", "application/gzip");
  if (name.ends_with(".json")) return Resp::text(body).header("Content-Type", "application/feed+json");
  return Resp::text(body).header("Content-Type", "application/xml");
}

}  // namespace fakes
