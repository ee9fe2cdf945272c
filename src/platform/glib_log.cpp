/*
 * Turns GLib's structured log records into entries of the process log. `route` installs `writer`,
 * which maps the level, picks the message and domain out of the field array, and asks `target_of`
 * for the target. No state is kept between records.
 */
#include "platform/glib_log.hpp"

#include <string>

#include "core/log.hpp"

namespace lode::glib_log {

std::string_view target_of(std::string_view domain) {
  if (domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore") || domain.starts_with("JSC"))
    return "webkit";
  if (domain.starts_with("Gtk") || domain.starts_with("Gdk")) return "gtk";
  return "glib";
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer user_data) {
  log::Level to;
  // The flags are a bit set, so levels are tested by mask, the gravest first.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    to = log::Level::Error;
  else if (level & G_LOG_LEVEL_WARNING)
    to = log::Level::Warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    to = log::Level::Info;
  else
    return G_LOG_WRITER_HANDLED;  // debug
  // Debug records have already returned, so they are dropped even before the log is installed.
  if (!log::installed()) return g_log_writer_default(level, fields, n_fields, user_data);
  std::string_view domain, message;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    // Building a string_view from a null pointer is undefined, so fields without a value are
    // passed over.
    if (!f.value) continue;
    std::string_view key(f.key);
    // A length of -1 marks a NUL-terminated text; anything else is a byte count.
    std::string_view value = f.length < 0 ? std::string_view(static_cast<const char*>(f.value))
                                          : std::string_view(static_cast<const char*>(f.value), f.length);
    if (key == "MESSAGE")
      message = value;
    else if (key == "GLIB_DOMAIN")
      domain = value;
  }
  // The domain stays in the text: "Gtk", "GLib-GIO" and "WebKit" say more than the target.
  std::string text = domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
  log::write(to, target_of(domain), text);
  return G_LOG_WRITER_HANDLED;
}

void route() { g_log_set_writer_func(&writer, nullptr, nullptr); }

}  // namespace lode::glib_log
