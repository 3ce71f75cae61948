// Rewind: the window as it was at a past moment of the kept session, while
// the live stream runs on underneath, and the kept session saved as a
// recording.
//
// `rewind` takes a moment ("at_ms", session milliseconds, or "back_ms"
// before now), clamps it to what the session keeps, and sends one
// "rewind-view": the book of the last depth update shown at or before it,
// rebuilt from the nearest checkpoint and cut to today's depth, the figures
// that update showed, and the last 200 prints up to the moment. It marks the
// title " (rewind)" and answers {at_ms, start_ms, now_ms}. `rewind_live`
// takes the mark off. A rebuild holds the session's lock for one segment's
// replay (tens of microseconds), so the live consumers barely wait.
//
// `save_recording` copies the kept records out under the lock ("from_ms" and
// "to_ms" bound them, both optional) and writes the file on a thread of its
// own, so no lock is held and no runtime thread waits on the disk; it
// answers {path, frames}.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tessival/app/app_state.hpp"
#include "tessival/app/command_args.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/payloads.hpp"

namespace tessival::app {

// Prints a view carries: as many as Time & Sales shows.
inline constexpr std::size_t kRewindPrints = 200;

boost::asio::awaitable<CommandResult> rewind(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args);
boost::asio::awaitable<CommandResult> rewind_live(AppHandle app, std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> save_recording(std::shared_ptr<AppState> state, const CommandArgs& args);

// The view of moment `at` (already within the session), at `depth` levels.
[[nodiscard]] RewindViewPayload rewind_view(const core::SessionHistory& history, core::SessionTime at,
                                            core::SessionTime now, std::uint64_t depth);

}  // namespace tessival::app
