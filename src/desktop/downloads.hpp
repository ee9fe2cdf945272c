#pragma once
// Downloads a page starts (the accounts export): saved into the user's download folder
// under the page's suggested name, through a private temporary file, never overwriting.
#include <webkit2/webkit2.h>

namespace lode::desktop {

void keep_downloads(WebKitWebContext* context);

}  // namespace lode::desktop
