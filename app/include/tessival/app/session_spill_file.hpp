// The file that holds the spilled part of one stream's kept session.
//
// One file per stream under $XDG_CACHE_HOME (when absolute) or
// $HOME/.cache, then vellmarch/tessival/sessions: the directory owner-only
// (0700), the file readable by its owner alone (0600), neither opened
// through a symbolic link. The file is created under a temporary name,
// locked (flock, exclusive) and only then given its ".spill" name, so a
// ".spill" file whose lock can be taken has no writer left: such stale
// files are removed at start (`remove_stale_spills`), and a running
// window's file is never touched. The file is the session's spill only:
// its name goes when its stream ends (`end`, the data staying readable
// through the open descriptor until the session is replaced), and with the
// object.
//
// Frames are written with pwrite after the last one (a failed write is cut
// off again, so the next frame lands where it should), read with pread from
// any thread, and a frame given up is punched out (its blocks freed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"
#include "tessival/core/spill_store.hpp"

namespace tessival::app {

// $XDG_CACHE_HOME (when absolute) or $HOME/.cache, then
// vellmarch/tessival/sessions; none without either.
[[nodiscard]] std::optional<std::filesystem::path> sessions_directory();

class SessionSpillFile final : public core::SpillStore {
public:
    // A new file for a stream of `symbol` in `directory`, created and locked.
    [[nodiscard]] static core::Expected<std::shared_ptr<SessionSpillFile>> create(
        const std::filesystem::path& directory, std::string_view symbol);
    SessionSpillFile(const SessionSpillFile&) = delete;
    SessionSpillFile& operator=(const SessionSpillFile&) = delete;
    ~SessionSpillFile() override;

    core::Expected<std::uint64_t> append(std::span<const std::byte> frame) override;
    core::Status read(std::uint64_t offset, std::span<std::byte> into) const override;
    void release(std::uint64_t offset, std::uint64_t size) override;

    // The stream ended: the file's name goes; what it holds stays readable.
    void end() noexcept;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    SessionSpillFile(int directory_fd, int fd, std::filesystem::path path) noexcept
        : directory_fd_(directory_fd), fd_(fd), path_(std::move(path)) {}

    int directory_fd_ = -1;
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t end_ = 0;  // the spill thread's own
    bool named_ = true;
};

// What removing the stale files found.
struct StaleSpills {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// Removes the ".spill" files in `directory` whose lock can be taken (their
// writer is gone). A directory that is missing holds none.
[[nodiscard]] core::Expected<StaleSpills> remove_stale_spills(const std::filesystem::path& directory);

}  // namespace tessival::app
