#pragma once
// GLib, GTK and WebKit write their own records (warnings about a widget, a web process,
// a D-Bus call). Routed here, they land in the one process log like every other record:
// the same line format, escaped, with a target naming the library.
#include <glib.h>

#include <string_view>

namespace lode::glib_log {

// The log target for a GLib log domain: "webkit" (WebKit, JavaScriptCore), "gtk" (GTK,
// GDK) or "glib" (GLib, GIO and any other domain).
std::string_view target_of(std::string_view domain);

// The structured log writer: critical and error records as errors, warnings as warnings,
// messages and info as info; debug records are dropped. Before the process log is
// installed, records go to GLib's own writer.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer user_data);

// Makes `writer` the process's GLib log writer. GLib allows this once per process: call
// it at start, before GTK or WebKit is set up.
void route();

}  // namespace lode::glib_log
