#pragma once
// The lode:// scheme: lode://app/ serves the interface files built into the executable,
// each with the content security policy and its MIME type; anything else is a 404.
#include <webkit2/webkit2.h>

#include "desktop/assets.hpp"

namespace lode::desktop {

// Registers the scheme on `context` as secure and CORS-enabled. `assets` outlives it.
void serve_packaged_interface(WebKitWebContext* context, const PackagedAssets& assets);

}  // namespace lode::desktop
