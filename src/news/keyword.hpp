#pragma once
// The keyword test: whether an untagged headline is about a tradeable market, without a
// model. Pure: no state, no log.
#include <string_view>

namespace lode::news {

// True when the headline holds one core market term, or two different market terms.
bool keyword_relevant(std::string_view headline);

}  // namespace lode::news
