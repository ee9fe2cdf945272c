/*
 * Answers page requests for the packaged interface from assets held in memory. Each request is
 * split into host and path, looked up, decompressed and returned as a stream with its headers. An
 * unknown host, an unknown path and a failed decompression all end in the same 404, which carries
 * the same security headers as a found file.
 */
#include "desktop/scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "desktop/config.hpp"

namespace lode::desktop {

namespace {

void on_request(WebKitURISchemeRequest* req, gpointer p) {
  const auto& assets = *static_cast<const PackagedAssets*>(p);
  std::string_view host;
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::string_view u = uri ? uri : "";
  if (u.starts_with("lode://"))
    host = u.substr(7, u.find('/', 7) == std::string_view::npos ? std::string_view::npos : u.find('/', 7) - 7);
  const char* path = webkit_uri_scheme_request_get_path(req);
  const AssetEntry* e = host == "app" && path ? find_asset(assets.entries, path) : nullptr;
  std::optional<std::string> body;
  if (e) body = decompress(assets, *e);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  WebKitURISchemeResponse* resp;
  if (!body) {
    static constexpr char kNotFound[] = "not found";
    // The stream reads the array in place, which is why it is static; the size leaves out the
    // terminating zero.
    GInputStream* s = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
    resp = webkit_uri_scheme_response_new(s, sizeof kNotFound - 1);
    webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, "text/plain; charset=utf-8");
    soup_message_headers_append(h, "Content-Type", "text/plain; charset=utf-8");
    g_object_unref(s);
  } else {
    auto* owned = new std::string(std::move(*body));
    // The bytes borrow the string's buffer instead of copying it, and the string is deleted with
    // their last reference. The stream holds its own reference, so dropping ours below does not
    // cut off a read still in progress.
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer q) { delete static_cast<std::string*>(q); }, owned);
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    resp = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    std::string ct = content_type(e->path);
    webkit_uri_scheme_response_set_content_type(resp, ct.c_str());
    soup_message_headers_append(h, "Content-Type", ct.c_str());
    soup_message_headers_append(h, "ETag", fmt::format("\"{}\"", e->etag).c_str());
    g_object_unref(s);
    g_bytes_unref(bytes);
  }
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

}  // namespace

void serve_packaged_interface(WebKitWebContext* context, const PackagedAssets& assets) {
  // The callback's user data is a non-const pointer, hence the cast; on_request reads it back as
  // const. No destroy function is given because the assets are not owned here.
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, const_cast<PackagedAssets*>(&assets), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

}  // namespace lode::desktop
