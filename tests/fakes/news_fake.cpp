#include "fakes/news_fake.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace fakes {

namespace {

std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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

std::string search_answer(const std::string& q) {
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>\"" << xml_escape(q)
    << "\" - Search</title>\n";
  for (int i = 1; i <= 2; ++i) {
    o << "<item><title>Result " << i << " for " << xml_escape(q) << " - Wire</title>"
      << "<link>https://search.example/articles/" << i << "</link>"
      << "<guid isPermaLink=\"false\">search-" << std::hash<std::string>{}(q) % 100000 << "-" << i << "</guid>"
      << "<pubDate>Tue, 10 Jun 2025 1" << i << ":00:00 GMT</pubDate>"
      << "<description>&lt;a href=\"https://search.example/articles/" << i << "\"&gt;Result&lt;/a&gt;</description>"
      << "</item>\n";
  }
  o << "</channel></rss>\n";
  return o.str();
}

std::string huge_feed() {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Huge</title>";
  const std::string item = "<item><title>Padding headline to pass the cap</title><guid>h</guid></item>";
  while (out.size() < (8u << 20) + 1024) out += item;
  out += "</channel></rss>";
  return out;
}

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

std::string last_segment(const std::string& path) {
  auto at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string NewsFake::corpus_dir() { return LODESTONE_FEED_CORPUS; }

std::string NewsFake::corpus(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) return {};
  std::ifstream in(corpus_dir() + "/" + name, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

NewsFake::NewsFake() {
  http_.fallback([this](const Req& r) { return answer(r); });
}

void NewsFake::slow_delay(Millis d) {
  std::lock_guard lk(mu_);
  slow_ = d;
}

Resp NewsFake::answer(const Req& r) {
  if (r.method != "GET") return Resp::text("method not allowed", 405);
  if (r.path == "/rss/search") {
    Resp resp = Resp::text(search_answer(r.param("q").value_or("")));
    resp.header("Content-Type", "application/rss+xml; charset=UTF-8");
    return resp;
  }
  if (!r.path.starts_with("/feeds/")) return Resp::text("not found", 404);
  const std::string rest = r.path.substr(7);
  const std::string host = rest.substr(0, rest.find('/'));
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
    Resp resp = Resp::text(gzip(corpus(name)));
    resp.header("Content-Encoding", "gzip");
    return resp;
  }
  std::string body = corpus(name);
  if (body.empty()) return Resp::text(corpus("default.xml")).header("Content-Type", "application/rss+xml");
  if (name.ends_with(".404.html")) return Resp::text(body, 404).header("Content-Type", "text/html");
  if (name.ends_with(".gz")) return Resp::text(body).header("Content-Type", "application/gzip");
  if (name.ends_with(".json")) return Resp::text(body).header("Content-Type", "application/feed+json");
  return Resp::text(body).header("Content-Type", "application/xml");
}

}  // namespace fakes
