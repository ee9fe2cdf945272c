/*
 * Unpacks one packaged file in a single brotli call.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

namespace lode::desktop {

std::optional<std::string> decompress(const PackagedAssets& pack, const AssetEntry& e) {
  std::string out(e.raw, '\0');
  std::size_t n = out.size();
  auto r = BrotliDecoderDecompress(e.size, pack.blob + e.offset, &n, reinterpret_cast<std::uint8_t*>(out.data()));
  // n now holds the bytes written, so output shorter than raw is refused too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || n != e.raw) return std::nullopt;
  return out;
}

}  // namespace lode::desktop
