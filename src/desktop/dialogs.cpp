/*
 * Asks an OK/Cancel question without blocking: ask returns once the dialog is shown, and the
 * answer arrives later through the callback. The response handler and the closure's clean-up share
 * that callback, and emptying it after use keeps it from running twice.
 */
#include "desktop/dialogs.hpp"

namespace lode::desktop {

void Dialogs::ask(const std::string& title, const std::string& message, std::function<void(bool)> done) {
  if (!gdk_display_get_default() || windows_.all().empty()) {
    done(false);  // no display: Cancel
    return;
  }
  GtkWindow* parent = nullptr;
  for (auto& [label, w] : windows_.all())
    if (gtk_window_is_active(GTK_WINDOW(w->window))) parent = GTK_WINDOW(w->window);
  // No window is active when the user is in another program, so the main window is tried.
  if (!parent) {
    if (Window* main = windows_.main_window()) parent = GTK_WINDOW(main->window);
  }
  // The "%s" format keeps percent signs in the message literal.
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  open_dialog_ = d;
  g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                     auto* self = static_cast<Dialogs*>(p);
                     // A later question may have replaced this one, so only its own entry is
                     // cleared.
                     if (self->open_dialog_ == w) self->open_dialog_ = nullptr;
                   }),
                   this);
  // On the heap because the answer comes after ask has returned.
  auto* cb = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer p) {
        auto* f = static_cast<std::function<void(bool)>*>(p);
        if (*f) {
          (*f)(response == GTK_RESPONSE_OK);
          *f = nullptr;
        }
        gtk_widget_destroy(GTK_WIDGET(dlg));
      }),
      cb,
      [](gpointer p, GClosure*) {
        auto* f = static_cast<std::function<void(bool)>*>(p);
        if (*f) (*f)(false);  // destroyed without an answer
        delete f;
      },
      GConnectFlags(0));
  gtk_widget_show(d);
}

}  // namespace lode::desktop
