#pragma once
// Numbers as brokers read them in a form or a query, and as a confirmation shows them:
// the shortest decimal text that reads back as the same double, never in exponent form,
// without a decimal point when the value is whole (2, 0.5, 0.0000001, -3.25).
#include <string>

namespace lode {

// `v` must be finite; infinities and NaN give "inf", "-inf" and "nan".
std::string decimal_text(double v);

}  // namespace lode
