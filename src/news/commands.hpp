#pragma once
// The news commands' rows of the command table: load_events and company_news.
#include "cmd/row.hpp"

namespace lode::news {

cmd::Rows commands();

}  // namespace lode::news
