// Rewind: the window as it was at a past moment of the kept session, while
// the live stream runs on underneath, and the kept session saved as a
// recording.
//
// `rewind` takes a moment ("at_ms", session milliseconds, or "back_ms"
// before now), clamps it to what the session keeps, and sends one
// "rewind-view": the book of the last depth update shown at or before it,
// rebuilt from the nearest checkpoint and cut to today's depth, the figures
// that update showed, the last 200 prints up to the moment, and whether the
// relay link was down then. It marks the title " (rewind)" and answers
// {at_ms, start_ms, now_ms}; a rewind overtaken by `rewind_live` (which
// takes the mark off) or by a new stream answers but neither marks the
// title nor sends its view. "Now" is the session's end once its stream was
// torn down. A rebuild holds the session's lock for one segment's replay
// (tens of microseconds), so the live consumers barely wait.
//
// `save_recording` copies the kept records out ("from_ms" and "to_ms" bound
// them, both optional) a segment at a time, letting the session's lock go
// between segments, so a live update waits at most for one segment's copy
// (a fraction of a millisecond for an ordinary book); a segment dropped
// before its turn (the session moving on faster than the disk takes the
// file) fails the save rather than leaving a gap in the file. A thread of
// its own writes each piece's lines to the file as it comes, the copy never
// more than two segments ahead of it, so no lock is held while writing, no
// runtime thread waits on the disk, and memory holds a few segments, never
// the whole text. `from_ms` after `to_ms` is refused. It answers
// {path, frames}.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// Called on the writing thread after each piece is written, with the frames
// written so far (tests hold a save mid-way with it).
using PieceWritten = std::function<void(std::uint64_t frames)>;
boost::asio::awaitable<CommandResult> save_recording(std::shared_ptr<AppState> state, const CommandArgs& args,
                                                     PieceWritten piece_written = {});

// The view of moment `at` (already within the session), at `depth` levels
// in zones of `grouping` ticks; an error when the part of the session
// holding it cannot be read back.
[[nodiscard]] core::Expected<RewindViewPayload> rewind_view(const core::SessionHistory& history, core::SessionTime at,
                                                            core::SessionTime now, std::uint64_t depth,
                                                            std::uint32_t grouping = 1,
                                                            const core::VolumeAtPrice* volumes = nullptr);

}  // namespace tessival::app
