#pragma once
// The backend's OK/Cancel question as a modal GTK dialog over the active window. Main
// thread only.
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "desktop/windows.hpp"

namespace lode::desktop {

class Dialogs {
 public:
  explicit Dialogs(Windows& windows) : windows_(windows) {}

  // Shows the question; `done` gets true on OK, false on Cancel, on closing the dialog
  // without an answer, or at once when there is no display or window to show it over.
  void ask(const std::string& title, const std::string& message, std::function<void(bool)> done);

  // The dialog on screen, if any.
  GtkWidget* open_dialog() const { return open_dialog_; }

 private:
  Windows& windows_;
  GtkWidget* open_dialog_ = nullptr;
};

}  // namespace lode::desktop
