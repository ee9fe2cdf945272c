// libFuzzer target for the DBN record framer: any bytes, fed in pieces whose size the
// first input byte chooses, plain or through the zstd front; every whole record is read
// as each record kind. Nothing may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "databento/dbn.hpp"

namespace dbn = lode::databento::dbn;

namespace {

lode::Status visit(const dbn::RecordRef& r) {
  // The header said the record fits; every converter must respect its size.
  (void)dbn::to_ohlcv(r);
  (void)dbn::to_trade(r);
  (void)dbn::to_symbol_mapping(r);
  (void)dbn::to_error(r);
  (void)dbn::to_system(r);
  volatile std::uint8_t last = r.data[r.size - 1];
  (void)last;
  return {};
}

template <class D>
void run(D& d, std::span<const std::uint8_t> in, std::size_t step) {
  for (std::size_t at = 0; at < in.size(); at += step)
    if (!d.feed(in.subspan(at, std::min(step, in.size() - at)), visit).ok()) return;
  (void)d.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> in(data + 1, size - 1);
  const std::size_t step = 1 + (mode & 0x3F) * 7;
  if (mode & 0x40) {
    dbn::ZstdDecoder d;
    run(d, in, step);
  } else {
    dbn::Decoder d;
    run(d, in, step);
  }
  if (mode & 0x80 && in.size() > 1) (void)dbn::parse_metadata(in[0] % 4, in.subspan(1));
  return 0;
}
