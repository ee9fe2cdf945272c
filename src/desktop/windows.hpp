#pragma once
// The program's windows: each a GTK top-level holding one web view on the packaged
// interface. Creation, sizes, moving and resizing undecorated windows, and the navigation
// policy that keeps every top frame on the package. Main thread only.
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/result.hpp"
#include "desktop/config.hpp"

namespace lode::desktop {

class Windows;
class WindowListener;

struct Window {
  Windows* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  guint tick = 0;           // the pending event delivery (event_batcher.cpp)
  bool tick_paced = false;  // it waits the market-data pace, not one frame
  bool iconified = false;
  // The last primary press, for starting a window move from the page.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
};

// What the rest of the program hears from its windows.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // The content manager exists and the web view does not yet: the bridge attaches here.
  virtual void content_manager_ready(Window& w) = 0;
  // The window is about to load the interface for the first time.
  virtual void opened(Window& w) = 0;
  virtual void load_started(Window& w) = 0;
  virtual void load_finished(Window& w) = 0;
  // The close button: true when the page takes the request and decides itself.
  virtual bool close_requested(Window& w) = 0;
  // The window is being destroyed; its record is still valid during the call.
  virtual void destroyed(Window& w) = 0;
};

class Windows {
 public:
  explicit Windows(WindowListener& listener) : listener_(listener) {}

  // Called once before the first window: the web context every view shares, the page
  // shim's per-launch token and whether the web inspector is on.
  void setup(WebKitWebContext* context, std::string token, bool developer_extras);

  // A new window on the interface, `query` appended to the entry page's address.
  Result<Window*> create(const std::string& label, const std::string& query, const std::string& title,
                         const WindowShape& shape, int width, int height);

  Window* find(std::string_view label);
  Window* main_window() { return find(kMainLabel); }
  const std::map<std::string, std::unique_ptr<Window>, std::less<>>& all() const { return windows_; }

  // Starts a window move from the last primary press in the page.
  static void start_drag(Window& w);

  // Closes (as the close button does) or destroys a window once the current answer has left.
  void close_later(const std::string& label, bool destroy);

  WindowListener& listener() { return listener_; }

 private:
  static void on_destroy(GtkWidget*, gpointer p);

  WindowListener& listener_;
  WebKitWebContext* context_ = nullptr;
  std::string token_;
  bool developer_extras_ = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace lode::desktop
