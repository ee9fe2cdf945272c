#pragma once
// How the web views draw: composited through GL only where GL is a real GPU. Through a
// software rasterizer (llvmpipe under Xvfb or on a machine without a GPU driver) every
// composited frame is drawn by the CPU at full size, so a live feed's few changed pixels
// cost a whole-window frame; there the views paint only what changed, without compositing.
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace lode::desktop {

// A GL renderer string that names a software rasterizer.
bool software_renderer(std::string_view renderer);

// The renderer of the GL that a web view would get (EGL, asked once per process and
// remembered); nothing when no GL context could be made at all.
const std::optional<std::string>& gl_renderer();

// A GL context exists and its renderer is a GPU.
bool hardware_gl();

// The compositing policy for the GL present: none on a GPU (WebKit chooses), never composited
// through a software GL.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_for(bool hardware);

// Sets a web view's drawing to suit the GL present: composited on a GPU (left as WebKit
// chooses), painted on the CPU without compositing otherwise.
void fit_rendering(WebKitSettings* settings, bool hardware);

}  // namespace lode::desktop
