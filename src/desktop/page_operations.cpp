/*
 * Runs one named shell operation for a page and settles its reply. The name is compared with each
 * known operation in turn; a branch answers from GTK, the window list or a constant, or hands the
 * reply on to the updater. Operations that end a window or the process answer first and act
 * second. A name that matches nothing is answered with an error, so the page's promise does not
 * hang.
 */
#include "desktop/page_operations.hpp"

#include <fmt/format.h>

#include "desktop/config.hpp"

namespace lode::desktop {

namespace {

// A missing or non-string value reads as empty text, so setTitle without a title sets an empty
// one.
std::string str_arg(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fractions are cut off, so 900.7 gives 900. A missing or non-numeric value gives 0, which makes 0
// the exit code when none is passed.
int int_arg(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_number() ? it->get<int>() : 0;
}

}  // namespace

void PageOperations::run(Window& w, const std::string& op, const Json& args, ReplyPtr r) {
  GtkWindow* win = GTK_WINDOW(w.window);
  if (op == "appName") return r->ok(kProductName);
  if (op == "appVersion") return r->ok(kVersion);
  if (op == "appIdentifier") return r->ok(kIdentifier);
  if (op == "label") return r->ok(w.label);
  if (op == "title") return r->ok(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  if (op == "isMaximized") return r->ok(static_cast<bool>(gtk_window_is_maximized(win)));
  if (op == "isMinimized") return r->ok(w.iconified);
  if (op == "isFocused") return r->ok(static_cast<bool>(gtk_window_is_active(win)));
  if (op == "innerSize") {
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return r->ok(Json{{"width", width}, {"height", height}});
  }
  if (op == "minimize") {
    gtk_window_iconify(win);
    return r->ok(nullptr);
  }
  if (op == "maximize" || op == "unmaximize" || op == "toggleMaximize") {
    bool maxed = gtk_window_is_maximized(win);
    // For toggleMaximize the current state is inverted: a maximized window gives false here and is
    // restored.
    bool want = op == "maximize" ? true : op == "unmaximize" ? false : !maxed;
    if (want)
      gtk_window_maximize(win);
    else
      gtk_window_unmaximize(win);
    return r->ok(nullptr);
  }
  if (op == "setTitle") {
    gtk_window_set_title(win, str_arg(args, "title").c_str());
    return r->ok(nullptr);
  }
  if (op == "startDragging") {
    Windows::start_drag(w);
    return r->ok(nullptr);
  }
  if (op == "close" || op == "destroy") {
    // Answered before the close is requested, while the page awaiting the reply still exists.
    r->ok(nullptr);
    windows_.close_later(w.label, op == "destroy");
    return;
  }
  if (op == "listWindows") {
    Json out = Json::array();
    for (auto& [label, _] : windows_.all()) out.push_back(label);
    return r->ok(out);
  }
  if (op == "focusWindow") {
    Window* other = windows_.find(str_arg(args, "label"));
    if (!other) return r->fail(fmt::format("window {} not found", str_arg(args, "label")));
    gtk_window_present(GTK_WINDOW(other->window));
    return r->ok(nullptr);
  }
  if (op == "createWindow") {
    std::string label = str_arg(args, "label");
    if (!creatable_label(label)) return r->fail(fmt::format("window label {} is not allowed", label));
    // An open window is only brought forward: the query, title and size passed with the request
    // are not applied to it, and created = false tells the page so.
    if (Window* existing = windows_.find(label)) {
      gtk_window_present(GTK_WINDOW(existing->window));
      return r->ok(Json{{"created", false}});
    }
    std::string query = str_arg(args, "query");
    // In a URL a '#' would end the query and begin a fragment, so it is refused along with line
    // breaks.
    if (query.find_first_of("#\r\n") != std::string::npos) return r->fail("invalid window query");
    const WindowShape& shape = label == kEditorLabel ? kEditorWindow : kChartWindow;
    std::string title = str_arg(args, "title");
    auto made = windows_.create(label, query, title.empty() ? kProductName : title, shape, int_arg(args, "width"),
                                int_arg(args, "height"));
    if (!made) return r->fail(made.message());
    return r->ok(Json{{"created", true}});
  }
  if (op == "exit") {
    r->ok(nullptr);
    shell_.exit(int_arg(args, "code"));
    return;
  }
  if (op == "restart") {
    r->ok(nullptr);
    shell_.restart();
    return;
  }
  if (op == "updaterCheck") return updater_.check(std::move(r));
  if (op == "updaterDownloadAndInstall") return updater_.download_and_install(std::move(r));
  r->fail(fmt::format("unknown shell operation {}", op));
}

}  // namespace lode::desktop
