#include "desktop/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lode::desktop {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

// The renderer of a GLES context made on `display`; nothing when none can be made.
std::optional<std::string> renderer_of(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> found;
  const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &n) && n > 0) {
    EGLContext ctx = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (ctx != EGL_NO_CONTEXT) {
      // Surfaceless: the context is asked one string and never draws.
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        auto get = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        if (const unsigned char* r = get ? get(kGlRenderer) : nullptr) found = reinterpret_cast<const char*>(r);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, ctx);
    }
  }
  eglTerminate(display);
  return found;
}

std::optional<std::string> probe() {
  // The GL of the windowing system, then the one without a window system that WebKit's web
  // process may take on the GPU's render node; a GPU on either counts.
  std::optional<std::string> first = renderer_of(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (first && !software_renderer(*first)) return first;
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (ext && std::string_view(ext).find("EGL_MESA_platform_surfaceless") != std::string_view::npos) {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display) {
      std::optional<std::string> second =
          renderer_of(get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
      if (second && (!first || !software_renderer(*second))) return second;
    }
  }
  return first;
}

}  // namespace

bool software_renderer(std::string_view renderer) {
  std::string r(renderer);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array kSoftware = {"llvmpipe", "softpipe", "swrast", "software", "swiftshader", "lavapipe"};
  return std::any_of(kSoftware.begin(), kSoftware.end(), [&](const char* s) { return r.find(s) != std::string::npos; });
}

const std::optional<std::string>& gl_renderer() {
  static const std::optional<std::string> renderer = probe();
  return renderer;
}

bool hardware_gl() {
  const auto& r = gl_renderer();
  return r && !software_renderer(*r);
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_for(bool hardware) {
  if (hardware) return std::nullopt;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void fit_rendering(WebKitSettings* st, bool hardware) {
  const auto policy = acceleration_for(hardware);
  if (!policy) return;
  webkit_settings_set_hardware_acceleration_policy(st, *policy);
  // Canvases too are drawn by the CPU into the page, not through the software GL.
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    std::string_view id = webkit_feature_get_identifier(f);
    if (id == "AcceleratedDrawing" || id == "CanvasUsesAcceleratedDrawing")
      webkit_settings_set_feature_enabled(st, f, FALSE);
  }
  webkit_feature_list_unref(all);
}

}  // namespace lode::desktop
