// The desktop shell's fixed configuration and packaged-file lookup, without a display.
#include <gtest/gtest.h>

#include <array>

#include "desktop/assets.hpp"
#include "desktop/config.hpp"
#include "desktop/shim.hpp"

namespace lode::desktop {
namespace {

// Pins the desktop shell's constants and pure functions by value: the security policy, window
// labels and the operations each label may call, window geometry, the page script and the
// packaged-file table. The tests keep no state between them, so they run in any order. Most walk a
// table of cases and print the failing input. Here the policy is cut into directives first, then
// single sources are checked as text.
TEST(ShellConfig, PolicyHasTheTenDirectivesInOrder) {
  std::string_view csp = kContentSecurityPolicy;
  const std::array<std::string_view, 10> order = {"default-src", "script-src", "style-src", "img-src",    "font-src",
                                                  "connect-src", "worker-src", "frame-src", "object-src", "base-uri"};
  std::vector<std::string_view> got;
  for (std::size_t at = 0; at < csp.size();) {
    auto end = csp.find("; ", at);
    auto part = csp.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A directive with no sources has no space, and substr up to npos then keeps the whole name.
    got.push_back(part.substr(0, part.find(' ')));
    // The last directive has no separator after it. Without this break npos + 2 would wrap to 1
    // and the loop would never end.
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  // Fatal, because the loop below indexes got by the size of order.
  ASSERT_EQ(got.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(got[i], order[i]) << i;
  // The text stops at sha256- so that the hash itself can change without touching this test.
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' 'sha256-"));
  EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'self'"));
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'; "), std::string_view::npos);
  EXPECT_NE(csp.find("font-src 'self' data:; "), std::string_view::npos);
  EXPECT_NE(csp.find("worker-src 'self' blob:; "), std::string_view::npos);
  // The space at the end of the searched text means at least one more source must follow blob:
  // here.
  EXPECT_NE(csp.find("img-src 'self' data: blob: "), std::string_view::npos);
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost "), std::string_view::npos);
  // Every outside source but the IPC origin is https.
  for (std::size_t at = csp.find("http"); at != std::string_view::npos; at = csp.find("http", at + 1)) {
    // The search for http also hits https, so both kinds pass through this loop and only the IPC
    // origin is let off.
    if (csp.substr(at).starts_with("http://ipc.localhost")) continue;
    EXPECT_TRUE(csp.substr(at).starts_with("https://")) << csp.substr(at, 40);
  }
}

// A replaced character gives one dash however many bytes it takes in UTF-8: the two bytes of é and
// the three of € each become a single dash. An empty symbol leaves the bare prefix, which
// CreatableLabels below refuses.
TEST(ShellConfig, ChartLabels) {
  struct Case {
    std::string_view symbol, label;
  } cases[] = {
      {"ES.v.0", "chart-ES-v-0"},
      {"BTC/USD", "chart-BTC-USD"},
      {"PI_XBTUSD", "chart-PI-XBTUSD"},
      {"AAPL", "chart-AAPL"},
      {"é1", "chart--1"},
      {"a b\tc", "chart-a-b-c"},
      {"€", "chart--"},
      {"", "chart-"},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_label(c.symbol), c.label) << c.symbol;
}

// Permission depends on the exact label, including case: Main and indicator-editor2 get nothing.
// Some names, such as execute, are refused even to main.
TEST(ShellConfig, CapabilityTable) {
  struct Case {
    std::string_view label, op;
    bool allowed;
  } cases[] = {
      {"main", "minimize", true},
      {"main", "startDragging", true},
      {"main", "createWindow", true},
      {"main", "updaterCheck", true},
      {"main", "restart", true},
      {"main", "emit", true},
      {"chart-ES-v-0", "minimize", true},
      {"chart-ES-v-0", "close", true},
      {"chart-ES-v-0", "setTitle", true},
      {"chart-ES-v-0", "listen", true},
      {"chart-ES-v-0", "emit", true},
      {"indicator-editor", "close", true},
      {"indicator-editor", "emit", true},
      {"indicator-editor2", "close", false},
      {"editor", "emit", false},
      {"popup", "minimize", false},
      {"popup", "listen", false},
      {"Main", "close", false},
      {"main", "message", false},
      {"chart-X", "message", false},
      {"main", "log", false},
      {"main", "openPath", false},
      {"main", "execute", false},
  };
  // check_op returns the reason for a refusal, so an empty string means allowed.
  for (const auto& c : cases) EXPECT_EQ(check_op(c.label, c.op).empty(), c.allowed) << c.label << " " << c.op;
  // A known operation refused to a label and an operation nobody has are told apart by their
  // texts.
  EXPECT_EQ(check_op("popup", "minimize"), "minimize not allowed for window popup");
  EXPECT_EQ(check_op("main", "execute"), "unknown shell operation execute");
}

// After chart- there must be at least one character, and dots, slashes and non-ASCII bytes are
// refused. A label of only a dash after the prefix passes, which is what chart_label makes of €.
// The main window's own label cannot be created again.
TEST(ShellConfig, CreatableLabels) {
  for (std::string_view ok : {"indicator-editor", "chart-ES-v-0", "chart-AAPL", "chart--"})
    EXPECT_TRUE(creatable_label(ok)) << ok;
  for (std::string_view bad :
       {"main", "chart-", "chart-a.b", "chart-a/b", "evil", "indicator-editor-2", "chart-\xc3\xa9"})
    EXPECT_FALSE(creatable_label(bad)) << bad;
}

// WindowsFitTheScreen below starts from these main window numbers, so a change here changes its
// expected values too.
TEST(ShellConfig, WindowSizes) {
  EXPECT_EQ(kMainWindow.width, 1440);
  EXPECT_EQ(kMainWindow.height, 900);
  EXPECT_EQ(kMainWindow.min_width, 1100);
  EXPECT_EQ(kMainWindow.min_height, 700);
  EXPECT_FALSE(kMainWindow.decorated);
  EXPECT_EQ(kChartWindow.width, 1100);
  EXPECT_EQ(kChartWindow.height, 720);
  EXPECT_TRUE(kChartWindow.decorated);
  EXPECT_EQ(kEditorWindow.width, 560);
  EXPECT_EQ(kEditorWindow.height, 440);
}

// A window never opens larger than the screen's usable area, nor asks to stay larger.
TEST(ShellConfig, WindowsFitTheScreen) {
  struct Case {
    // A width and height of 0 ask for the window's own size; an area of 0 by 0 means the screen is
    // unknown and nothing is cut.
    int width, height, area_width, area_height;
    WindowFit want;
  };
  const Case cases[] = {
      {0, 0, 1920, 1080, {1440, 900, 1100, 700}},  // room to spare
      {0, 0, 1100, 700, {1100, 700, 1100, 700}},   // the smallest screen: the whole window in sight
      {0, 0, 1024, 600, {1024, 600, 1024, 600}},   // smaller still: nothing past the edges
      {1300, 800, 1280, 720, {1280, 720, 1100, 700}}, {0, 0, 0, 0, {1440, 900, 1100, 700}},  // no screen known: as made
  };
  for (const auto& c : cases) {
    // The minimum is cut as well as the size, or the window could not shrink to the screen. On
    // 1280x720 a request for 1300x800 becomes 1280x720 and the minimum stays 1100x700, but on
    // 1024x600 all four values come down.
    const WindowFit got = fit_window(kMainWindow, c.width, c.height, c.area_width, c.area_height);
    EXPECT_EQ((std::array{got.width, got.height, got.min_width, got.min_height}),
              (std::array{c.want.width, c.want.height, c.want.min_width, c.want.min_height}))
        << c.area_width << "x" << c.area_height;
  }
}

TEST(ShellConfig, ShimCarriesTokenAndLabelOnly) {
  // The third argument is the page's scheme; it comes back with a colon in the protocol check
  // below.
  std::string s = shim_for("abc123", "chart-ES", "lode");
  EXPECT_NE(s.find("const token = 'abc123';"), std::string::npos);
  EXPECT_NE(s.find("label: 'chart-ES'"), std::string::npos);
  EXPECT_NE(s.find("location.protocol !== 'lode:'"), std::string::npos);
  EXPECT_EQ(s.find('@'), std::string::npos);
  // The token stays in the closure, never on window.
  EXPECT_EQ(s.find("window.token"), std::string::npos);
}

// The rows lie end to end: the first two numbers of a row add up to the first number of the next,
// 0 + 10 = 10, 10 + 5 = 15, 15 + 7 = 22.
const AssetEntry kTable[] = {
    {"/index.html", 0, 10, 20, "aa"},
    {"/favicon.svg", 10, 5, 9, "bb"},
    {"/assets/index-AbC123.js", 15, 7, 30, "cc"},
    {"/assets/index-AbC123.css", 22, 3, 8, "dd"},
};

// The query and fragment are cut off, and an empty path or a slash means the index page. What is
// left must equal a table path exactly: case counts, percent escapes are not decoded and dot
// segments are not resolved.
TEST(ShellAssets, Lookup) {
  struct Case {
    std::string_view path;
    const char* found;  // nullptr: not packaged (404)
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?view=chart&symbol=ES", "/index.html"},
      {"/?view=editor", "/index.html"},
      {"/assets/index-AbC123.js", "/assets/index-AbC123.js"},
      {"/assets/index-AbC123.css#x", "/assets/index-AbC123.css"},
      {"/favicon.svg", "/favicon.svg"},
      {"/assets/nope.js", nullptr},
      {"/../index.html", nullptr},
      {"/assets/../index.html", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/index.html/", nullptr},
      {"/%69ndex.html", nullptr},
  };
  for (const auto& c : cases) {
    const AssetEntry* e = find_asset(kTable, c.path);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << c.path;
    } else {
      // Fatal, because the next line reads through the pointer.
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_STREQ(e->path, c.found);
    }
  }
}

// The type follows the extension of the last path segment, so the dot in the folder assets.d does
// not count. A file without an extension falls back to octet-stream.
TEST(ShellAssets, MimeTypes) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "text/javascript; charset=utf-8"},
      {"/assets/worker-1.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-1.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml; charset=utf-8"},
      {"/assets/logo-1.png", "image/png"},
      {"/assets/tasty-1.jpg", "image/jpeg"},
      {"/assets/inter-1.woff2", "font/woff2"},
      {"/assets/x.wasm", "application/wasm"},
      {"/data.json", "application/json; charset=utf-8"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace lode::desktop
