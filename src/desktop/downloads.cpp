/*
 * Saves page downloads in two stages: WebKit writes to a temporary file in the download folder,
 * and publish_private then puts the finished file under its final name. keep_downloads connects
 * three handlers to each download. They share a Pending record stored on the download object,
 * through which on_decide tells the later handlers what to publish or remove.
 */
#include "desktop/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/log.hpp"
#include "platform/folders.hpp"
#include "platform/saved_files.hpp"

namespace lode::desktop {

namespace {

namespace fs = std::filesystem;

// State of one download. An empty temp means no file was created yet, so there is nothing to
// remove or publish.
struct Pending {
  fs::path dir;
  std::string name;
  fs::path temp;
  bool failed = false;
};

gboolean on_decide(WebKitDownload* d, gchar* suggested, gpointer) {
  auto* p = new Pending{folders::downloads(), saved_files::safe_name(suggested ? suggested : ""), {}, false};
  // Tied to the download's lifetime: GLib deletes the record when the download object goes.
  g_object_set_data_full(G_OBJECT(d), "lode-pending", p, [](gpointer x) { delete static_cast<Pending*>(x); });
  if (auto st = folders::ensure(p->dir); !st) {
    log::error("shell", "download not saved: {}", st.error().message);
    // Set before cancelling, so that on_finished leaves this download alone.
    p->failed = true;
    webkit_download_cancel(d);
    return TRUE;
  }
  std::string tmpl = (p->dir / ".lodestone-download-XXXXXX").string();
  // Replaces the X's in tmpl with the name it created. Only that name is needed, so the descriptor
  // is closed again.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    log::error("shell", "download not saved: cannot create a file in {}", p->dir.string());
    p->failed = true;
    webkit_download_cancel(d);
    return TRUE;
  }
  ::close(fd);
  p->temp = tmpl;
  gchar* uri = g_filename_to_uri(tmpl.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(d, TRUE);  // only over the temporary file made above
  webkit_download_set_destination(d, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* d, GError* e, gpointer) {
  auto* p = static_cast<Pending*>(g_object_get_data(G_OBJECT(d), "lode-pending"));
  // A download can fail before a destination was asked for, and then has no record.
  if (!p) return;
  p->failed = true;
  if (!p->temp.empty()) ::unlink(p->temp.c_str());
  log::error("shell", "download of {} failed: {}", p->name, e ? e->message : "unknown error");
}

void on_finished(WebKitDownload* d, gpointer) {
  auto* p = static_cast<Pending*>(g_object_get_data(G_OBJECT(d), "lode-pending"));
  // WebKit emits "finished" after "failed" as well, so a failed download must stop here rather
  // than publish a partial file.
  if (!p || p->failed || p->temp.empty()) return;
  auto saved = saved_files::publish_private(p->temp, p->dir, p->name);
  if (!saved) {
    ::unlink(p->temp.c_str());
    log::error("shell", "download not saved: {}", saved.error().message);
    return;
  }
  log::info("shell", "download saved as {}", saved.value().filename().string());
}

}  // namespace

void keep_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) {
                     g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide), nullptr);
                     g_signal_connect(d, "failed", G_CALLBACK(on_failed), nullptr);
                     g_signal_connect(d, "finished", G_CALLBACK(on_finished), nullptr);
                   }),
                   nullptr);
}

}  // namespace lode::desktop
