#include "databento/commands.hpp"

#include "databento/live.hpp"
#include "databento/probe.hpp"
#include "databento/recent_bars.hpp"

namespace lode::databento {

namespace {

constexpr auto kStreamStart = cmd::fields(cmd::field("symbols", &StreamStart::symbols));
constexpr auto kRecentBars = cmd::fields(cmd::field("symbol", &RecentBars::symbol));

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kStreamStart, &cmd_databento_stream_start>("databento_stream_start"),
    cmd::sync_row<kRecentBars, &cmd_databento_recent_bars>("databento_recent_bars"),
    cmd::async_row<cmd::kNoArgs, &cmd_probe_databento>("probe_databento"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::databento
