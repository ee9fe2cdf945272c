/*
 * Offers symbol search as one asynchronous command, whose argument record is filled from a single
 * "query" field.
 */
#include "symsearch/commands.hpp"

#include "symsearch/symsearch.hpp"

namespace lode::symsearch {

namespace {

constexpr auto kSearchSymbols = cmd::fields(cmd::field("query", &SearchSymbols::query));

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kSearchSymbols, &cmd_search_symbols>("search_symbols"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::symsearch
