#pragma once
// The desktop shell's fixed configuration: identity, windows, the content security policy
// and what each window may ask of the shell. Plain data and pure functions, no GTK, so the
// tests check them without a display.
#include <optional>
#include <string>
#include <string_view>

namespace lode::desktop {

inline constexpr const char* kProductName = "lodestone";
inline constexpr const char* kVersion = "0.2.5";
inline constexpr const char* kIdentifier = "com.lodestone.desktop";

// The packaged interface is served from this secure scheme and host only.
inline constexpr const char* kScheme = "lode";
inline constexpr const char* kOrigin = "lode://app";
inline constexpr const char* kEntryUrl = "lode://app/index.html";

struct WindowShape {
  int width;
  int height;
  int min_width;
  int min_height;
  bool decorated;
};
inline constexpr WindowShape kMainWindow{1440, 900, 1100, 700, false};
inline constexpr WindowShape kChartWindow{1100, 720, 0, 0, true};
inline constexpr WindowShape kEditorWindow{560, 440, 0, 0, true};

// The size a window opens at and its least size, on a screen whose usable area is
// area_width × area_height (0: not known): never larger than that area, so a window made for
// a larger screen still shows whole, its controls at the right and bottom edges in reach.
struct WindowFit {
  int width;
  int height;
  int min_width;
  int min_height;
};
inline WindowFit fit_window(const WindowShape& shape, int width, int height, int area_width, int area_height) {
  auto cap = [](int v, int area) { return area > 0 && v > area ? area : v; };
  return {cap(width > 0 ? width : shape.width, area_width), cap(height > 0 ? height : shape.height, area_height),
          cap(shape.min_width, area_width), cap(shape.min_height, area_height)};
}

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kEditorLabel = "indicator-editor";
inline constexpr const char* kChartPrefix = "chart-";

// Ten directives in a fixed order. The script hash admits the entry page's one inline
// script; the interface build refuses a page whose inline script has another hash.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' 'sha256-d8kj2Z/o8j6KPCDnQxseVvLYPG1UKKiIOdgS2xEvncU=' "
    "https://*.tradingeconomics.com; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https://basemaps.cartocdn.com https://*.basemaps.cartocdn.com "
    "https://*.rainviewer.com https://*.tradingeconomics.com; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.weather.gov https://eonet.gsfc.nasa.gov "
    "https://api.rainviewer.com https://*.rainviewer.com https://basemaps.cartocdn.com "
    "https://*.basemaps.cartocdn.com https://api.lodestone.app https://relay.lodestone.app "
    "https://relay-fallback.lodestone.app https://*.tradingeconomics.com; "
    "worker-src 'self' blob:; "
    "frame-src 'self' https://*.tradingeconomics.com; "
    "object-src 'none'; "
    "base-uri 'self'";

// "chart-" and the symbol with every character other than an ASCII letter or digit
// (a whole UTF-8 character, however many bytes) replaced by "-".
inline std::string chart_label(std::string_view symbol) {
  std::string out = kChartPrefix;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(symbol[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('-');
    // Skip the continuation bytes of a multi-byte character.
    while (i + 1 < symbol.size() && (static_cast<unsigned char>(symbol[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

enum class WindowKind { Main, Chart, Editor, Other };

inline WindowKind window_kind(std::string_view label) {
  if (label == kMainLabel) return WindowKind::Main;
  if (label == kEditorLabel) return WindowKind::Editor;
  if (label.starts_with(kChartPrefix)) return WindowKind::Chart;
  return WindowKind::Other;
}

// A label the interface may create a window under: the editor's, or a chart label in its
// sanitised form (so a label can never smuggle other characters into a window name).
inline bool creatable_label(std::string_view label) {
  switch (window_kind(label)) {
    case WindowKind::Editor: return true;
    case WindowKind::Chart: {
      if (label.size() == std::string_view(kChartPrefix).size()) return false;
      for (char c : label.substr(std::string_view(kChartPrefix).size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      return true;
    }
    default: return false;
  }
}

// Groups of shell operations a window may be granted.
enum class Group { Application, Events, WindowRead, WindowControl, WebViews, Process, Updater, Dialog, Log };

// The group of a shell operation by its name; nullopt for an operation the shell lacks.
inline std::optional<Group> op_group(std::string_view op) {
  struct Row {
    std::string_view op;
    Group group;
  };
  static constexpr Row kRows[] = {
      {"appName", Group::Application},
      {"appVersion", Group::Application},
      {"appIdentifier", Group::Application},
      {"listen", Group::Events},
      {"unlisten", Group::Events},
      {"emit", Group::Events},
      {"isMaximized", Group::WindowRead},
      {"isMinimized", Group::WindowRead},
      {"isFocused", Group::WindowRead},
      {"innerSize", Group::WindowRead},
      {"title", Group::WindowRead},
      {"label", Group::WindowRead},
      {"minimize", Group::WindowControl},
      {"maximize", Group::WindowControl},
      {"unmaximize", Group::WindowControl},
      {"toggleMaximize", Group::WindowControl},
      {"close", Group::WindowControl},
      {"destroy", Group::WindowControl},
      {"setTitle", Group::WindowControl},
      {"startDragging", Group::WindowControl},
      {"createWindow", Group::WebViews},
      {"focusWindow", Group::WebViews},
      {"listWindows", Group::WebViews},
      {"exit", Group::Process},
      {"restart", Group::Process},
      {"updaterCheck", Group::Updater},
      {"updaterDownloadAndInstall", Group::Updater},
      {"message", Group::Dialog},
      {"log", Group::Log},
  };
  for (const auto& r : kRows)
    if (r.op == op) return r.group;
  return std::nullopt;
}

// The one capability: main, chart-* and indicator-editor get every group except the
// dialog and logging extensions, which are the backend's alone. Any other label gets none.
inline bool granted(std::string_view label, Group g) {
  if (window_kind(label) == WindowKind::Other) return false;
  return g != Group::Dialog && g != Group::Log;
}

// Empty when `label` may run `op`; otherwise the refusal text for the calling script.
inline std::string check_op(std::string_view label, std::string_view op) {
  auto g = op_group(op);
  if (!g) return "unknown shell operation " + std::string(op);
  if (!granted(label, *g)) return std::string(op) + " not allowed for window " + std::string(label);
  return {};
}

}  // namespace lode::desktop
