// Fuzzes reading the saved settings file from its bytes.
//
// The loader reads the whole file and hands its text to parse_settings, so
// the parser is fuzzed directly, with no file system in the loop. Per input:
// parsing never throws or crashes; text that is not UTF-8, begins with a
// byte-order mark or is refused by a second JSON parser yields nothing; and
// settings read from the text, written back by the saver's own writer, read
// back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <simdjson.h>

#include "fuzz_check.hpp"
#include "second_opinion.hpp"
#include "tessival/app/settings.hpp"

namespace {

using tessival::app::SavedSettings;
using tessival::fuzz::require;

bool anything_read(const SavedSettings& settings) {
    return settings.remote || settings.api_key || settings.luld_ws_url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tessival::fuzz::as_text(data, size);
    const SavedSettings settings = tessival::app::parse_settings(text);

    if (anything_read(settings)) {
        require(simdjson::validate_utf8(text.data(), text.size()), "settings are read only from UTF-8 text");
        require(!text.starts_with("\xEF\xBB\xBF"), "a byte-order mark makes the file unreadable");
        require(!tessival::fuzz::refused_by_second_parser(text, tessival::fuzz::JsonShape::OtherValue),
                "settings are read only from one JSON value");
    }

    // The saver always writes both URLs; with both present, the round trip is exact.
    if (settings.remote && settings.luld_ws_url) {
        const auto written = tessival::app::settings_text(*settings.remote, settings.api_key, *settings.luld_ws_url);
        require(tessival::app::parse_settings(written) == settings, "written settings read back the same");
    }
    return 0;
}
