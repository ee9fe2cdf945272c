#pragma once
// The configured keys, kept so outside text can be masked before it reaches an answer, an
// event or a log record: a service that echoes a request (an Authorization header in an
// error detail) must not hand the key back to the user's screen or files.
#include <string>
#include <string_view>

namespace lode::secrets {

// Remembers a key for the rest of the process. Very short values are ignored: masking
// them would garble ordinary text and they are no real key.
void remember(std::string_view key);

// `text` with every remembered key replaced by "***", in its raw form and in the base64
// forms an HTTP Basic header carries ("key:", ":key", "key"); a Bearer header carries the
// raw key.
std::string mask(std::string_view text);

}  // namespace lode::secrets
