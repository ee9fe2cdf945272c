#pragma once
// probe_databento: tests the stored Databento key with five days of ES one-minute bars.
#include "cmd/row.hpp"

namespace lode::databento {

inline constexpr const char* kNoKeyText =
    "No Databento key is set. Paste your Databento API key into the key field. Then click outside the field to save "
    "it.";
inline constexpr const char* kNoBarsText = "Key accepted, but no bars came back. Try again on a trading day.";

// Asynchronous command, no arguments: a status text or an error text.
rt::awaitable<Result<cmd::Json>> cmd_probe_databento(cmd::Ctx ctx, cmd::NoArgs args);

}  // namespace lode::databento
