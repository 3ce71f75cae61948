#include "tessival/relay_sim/script.hpp"

#include <charconv>
#include <optional>
#include <fstream>
#include <sstream>

namespace tessival::relay_sim::script {

namespace {

// The WebSocket protocol caps a control frame's payload at 125 bytes; in a close frame the code
// takes two of them, which leaves 123 for the reason.
constexpr std::size_t kLargestControlPayload = 125;
constexpr std::size_t kLargestCloseReason = 123;

struct Directive {
    std::string_view name;
    std::string_view argument;
    bool has_argument = false;
};

// The line must already start with "#!", as substr(2) relies on it. Only the first space splits:
// "#!close 1000 bye now" gives the name "close" and the argument "1000 bye now".
Directive split_directive(std::string_view line) {
    const std::string_view body = line.substr(2);
    const auto space = body.find(' ');
    if (space == std::string_view::npos) return {body, {}, false};
    return {body.substr(0, space), body.substr(space + 1), true};
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Demanding that the whole text is consumed rejects "250ms"; empty and out-of-range input
    // fails through the error code.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::chrono::milliseconds> parse_millis(std::string_view text) {
    const auto value = parse_number<std::uint32_t>(text);
    if (!value) return std::nullopt;
    return std::chrono::milliseconds(*value);
}

std::optional<std::string> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = [&]() -> std::optional<std::uint8_t> {
            std::uint8_t value{};
            const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
            // "1g" parses as 1 but stops after one digit, so the end has to be checked as well.
            if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
            return value;
        }();
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// One directive's step, or the reason it is wrong.
core::Expected<Step> parse_directive(const Directive& directive) {
    const std::string_view name = directive.name;
    const std::string_view argument = directive.argument;
    const bool has_argument = directive.has_argument;
    const auto timeout_step = [&](auto step) -> core::Expected<Step> {
        if (!has_argument) return Step{decltype(step){kDefaultWaitTimeout}};
        const auto timeout = parse_millis(argument);
        if (!timeout) return core::unexpected("#!" + std::string(name) + " takes a timeout in milliseconds");
        return Step{decltype(step){*timeout}};
    };

    if (name == "text") return Step{SendText{std::string(argument)}};
    if (name == "binary") return Step{SendBinary{std::string(argument)}};
    if (name == "binary-hex") {
        auto bytes = parse_hex(argument);
        if (!bytes) return core::unexpected("#!binary-hex takes pairs of hex digits");
        return Step{SendBinary{std::move(*bytes)}};
    }
    if (name == "ping") {
        if (argument.size() > kLargestControlPayload) return core::unexpected("a ping payload holds at most 125 bytes");
        return Step{SendPing{std::string(argument)}};
    }
    if (name == "sleep") {
        const auto duration = has_argument ? parse_millis(argument) : std::nullopt;
        if (!duration) return core::unexpected("#!sleep takes a duration in milliseconds");
        return Step{Sleep{*duration}};
    }
    if (name == "wait-subscribe") return timeout_step(WaitSubscribe{});
    if (name == "wait-text") return timeout_step(WaitText{});
    if (name == "stop-reading" && !has_argument) return Step{StopReading{}};
    if (name == "drop" && !has_argument) return Step{Drop{}};
    if (name == "close") {
        if (!has_argument) return Step{Close{}};
        const auto space = argument.find(' ');
        const auto code = parse_number<std::uint16_t>(argument.substr(0, space));
        if (!code || *code < 1000 || *code > 4999)
            return core::unexpected("#!close takes a close code from 1000 to 4999");
        const std::string_view reason =
            space == std::string_view::npos ? std::string_view{} : argument.substr(space + 1);
        if (reason.size() > kLargestCloseReason) return core::unexpected("a close reason holds at most 123 bytes");
        return Step{Close{*code, std::string(reason)}};
    }
    return core::unexpected("unknown directive #!" + std::string(name) +
                            (has_argument ? " (or it takes no argument)" : ""));
}

}  // namespace

core::Expected<Script> parse_script(std::string_view text) {
    Script script;
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Cut the next line, without its line end.
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++line_number;
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Blank lines and comments say nothing; other plain lines are frames.
        if (line.empty()) continue;
        // Plain lines are sent as they stand, so a frame that itself begins with '#' has to be
        // written with "#!text".
        if (!line.starts_with('#')) {
            script.steps.emplace_back(SendText{std::string(line)});
            continue;
        }
        if (!line.starts_with("#!")) continue;

        auto step = parse_directive(split_directive(line));
        // Blank lines and comments were counted too, so the number matches what an editor shows.
        if (!step) return core::unexpected("line " + std::to_string(line_number) + ": " + step.error());
        script.steps.push_back(std::move(step.value()));
    }
    return script;
}

core::Expected<Script> load_script(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return core::unexpected("cannot read script " + path.string());
    std::ostringstream contents;
    contents << file.rdbuf();
    auto script = parse_script(contents.str());
    if (!script) return core::unexpected(path.string() + ": " + script.error());
    return script;
}

}  // namespace tessival::relay_sim::script
