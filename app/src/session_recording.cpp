#include "tessival/app/session_recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "tessival/relay_sim/messages.hpp"
#include "tessival/relay_sim/recording.hpp"

namespace tessival::app {

namespace {

void add_line(RecordingText& out, core::SessionTime at, core::SessionTime from, std::string message) {
    out.text += relay_sim::recording_line({(at - from) / core::kNanosPerMilli, std::move(message)});
    out.text += '\n';
    ++out.frames;
}

std::string_view file_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

core::Unexpected os_error(std::string_view what, int error) {
    return core::unexpected(std::string(what) + ": " + std::generic_category().message(error));
}

}  // namespace

RecordingText recording_text(const core::HistoryExcerpt& excerpt, std::string_view symbol) {
    RecordingText out;
    out.text = relay_sim::recording_header_line();
    out.text += '\n';
    if (excerpt.contract) add_line(out, excerpt.from, excerpt.from, relay_sim::contract_info_message(symbol, *excerpt.contract));
    if (!excerpt.book_rows.empty()) {
        std::vector<core::DepthUpdate> bids, asks;
        for (const auto& row : excerpt.book_rows) (row.side == core::DepthSide::Bid ? bids : asks).push_back(row);
        add_line(out, excerpt.from, excerpt.from, relay_sim::snapshot_message(symbol, bids, asks));
    }
    for (const auto& record : excerpt.records) {
        switch (record.kind) {
            case core::KeptRecord::Kind::Depth:
                add_line(out, record.at, excerpt.from, relay_sim::depth_message(record.depth));
                break;
            case core::KeptRecord::Kind::Trade:
                add_line(out, record.at, excerpt.from, relay_sim::trade_message(record.trade));
                break;
            case core::KeptRecord::Kind::Volume:
                add_line(out, record.at, excerpt.from, relay_sim::rt_volume_message(record.volume));
                break;
        }
    }
    return out;
}

std::optional<std::filesystem::path> recordings_directory() {
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "vellmarch" / "tessival" / "recordings";
}

std::string recording_file_name(std::string_view symbol, std::chrono::system_clock::time_point when) {
    std::string name;
    for (const char c : symbol) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S.jsonl", &local);
    return name + stamp;
}

core::Expected<std::filesystem::path> write_new_file(const std::filesystem::path& directory, const std::string& name,
                                                     std::string_view text) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return core::unexpected("Cannot create " + directory.string() + ": " + error.message());
    ::chmod(directory.c_str(), 0700);

    // A new file, never one that is there already.
    constexpr int kMaxTries = 100;
    const std::string stem(file_stem(name));
    const std::string extension = name.substr(stem.size());
    for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
        const std::filesystem::path path =
            directory / (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + extension);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return os_error("Cannot create " + path.string(), errno);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int write_error = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return os_error("Cannot write " + path.string(), write_error);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return os_error("Cannot write " + path.string(), errno);
        return path;
    }
    return core::unexpected("Cannot create a new file for " + name + " in " + directory.string());
}

}  // namespace tessival::app
