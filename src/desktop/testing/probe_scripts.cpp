/*
 * Reads a script file on page load and hands its text to the web view as the body of an async
 * JavaScript function. The main window's run has a completion callback that turns the result into
 * one line of JSON, appends it to the output file and may restart the shell. The other windows'
 * runs have no callback, so their results are dropped.
 */
#include "desktop/testing/probe_scripts.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lode::desktop::testing {

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void ProbeScripts::page_loaded(Desktop& d, Window& w) {
  if (w.label == kMainLabel)
    run_main(d, w);
  else
    run_aux(w);
}

void ProbeScripts::run_main(Desktop& d, Window& w) {
  const char* script = std::getenv("LODESTONE_SHELL_PROBE");
  if (!script || main_started_) return;
  // Set before the call, so that a later load of the main page, a reload for example, does not run
  // the script again.
  main_started_ = true;
  std::string body = read_file(script);
  webkit_web_view_call_async_javascript_function(
      w.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "probe.js", nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* d = static_cast<Desktop*>(p);
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
        std::string line;
        bool again = false;
        if (!v) {
          line = json_text(Json{{"error", e ? e->message : "probe failed"}});
          if (e) g_error_free(e);
        } else {
          gchar* j = jsc_value_to_json(v, 0);
          line = j ? j : "null";
          g_free(j);
          g_object_unref(v);
          // Parsing with exceptions off: text that is not JSON gives a discarded value,
          // is_object() is false and no restart follows.
          Json parsed = Json::parse(line, nullptr, false);
          again = parsed.is_object() && parsed.value("restart", false);
        }
        if (const char* out = std::getenv("LODESTONE_SHELL_PROBE_OUT")) {
          std::ofstream f(out, std::ios::app);
          f << line << "\n";
        }
        // Comes last, so that the answer line is written and its stream closed before the restart
        // begins.
        if (again) d->shell.restart();
      },
      &d);
}

void ProbeScripts::run_aux(Window& w) {
  const char* script = std::getenv("LODESTONE_SHELL_PROBE_AUX");
  if (!script) return;
  std::string body = read_file(script);
  webkit_web_view_call_async_javascript_function(w.view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, "aux.js", nullptr, nullptr, nullptr);
}

}  // namespace lode::desktop::testing
