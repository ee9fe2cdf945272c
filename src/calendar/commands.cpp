/*
 * Keeps a constant one-row table that binds the name load_calendar to cmd_load_calendar.
 */
#include "calendar/commands.hpp"

#include "calendar/calendar.hpp"

namespace lode::calendar {

namespace {

constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_load_calendar>("load_calendar"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::calendar
