#pragma once

namespace lode::config {
// Copies the keychain data keys into the settings record where a field is still absent.
void copy_datakeys_at_startup();
}  // namespace lode::config
