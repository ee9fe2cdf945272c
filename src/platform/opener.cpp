#include "platform/opener.hpp"

#include <gio/gio.h>

#include "core/log.hpp"

#include <exception>
#include <thread>

namespace lode::opener {

namespace fs = std::filesystem;

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

Error take(GError* e, const char* fallback) {
  Error out = err(e && e->message ? e->message : fallback);
  if (e) g_error_free(e);
  return out;
}

// Asks the file manager to show `uri` selected; false when no file manager answered.
bool show_items(const std::string& uri) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    if (e) g_error_free(e);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &e);
  g_object_unref(bus);
  if (!reply) {
    if (e) g_error_free(e);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<std::string> file_uri(const fs::path& path) {
  GError* e = nullptr;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return err(ec.message());
  gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, &e);
  if (!uri) return take(e, "invalid file name");
  std::string out(uri);
  g_free(uri);
  return out;
}

Status open_url(const std::string& url) {
  GError* e = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) return {};
  // The system's own words ("Operation not supported") tell the trader nothing to act on:
  // they go to the log (with the scheme alone: a sign-in address carries its request).
  const std::string scheme = url.substr(0, url.find(':'));
  log::warn("shell", "could not open a {} address: {}", scheme, e && e->message ? e->message : "no reason given");
  if (e) g_error_free(e);
  if (scheme == "http" || scheme == "https")
    return err("no web browser could be opened; choose a default web browser in your system settings and try again");
  return err("no application could open it; choose one for this kind of item in your system settings and try again");
}

Status open_folder(const fs::path& dir) {
  auto uri = file_uri(dir);
  if (!uri) return uri.error();
  return open_url(*uri);
}

Status reveal(const fs::path& path, bool select) {
  if (!select) return open_folder(path);
  auto uri = file_uri(path);
  if (!uri) return uri.error();
  fs::path folder = path.parent_path();
  // The D-Bus round trip can take as long as a file manager takes to start; the
  // caller never waits for it.
  try {
    std::thread([uri = std::move(*uri), folder]() {
      if (!show_items(uri)) (void)open_folder(folder);
    }).detach();
  } catch (const std::exception& ex) {
    return err(ex.what());
  }
  return {};
}

}  // namespace lode::opener
