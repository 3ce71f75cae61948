/*
 * Appends text to the caller's string as a quoted, escaped JSON string, repairing it first when it
 * isn't UTF-8 because RapidJSON's default Writer doesn't validate its input.
 */
#include "tessival/core/json_string.hpp"

#include <rapidjson/writer.h>

#include "tessival/core/utf8.hpp"

namespace tessival::core {

namespace {

// RapidJSON's output stream over the caller's string.
struct AppendStream {
    using Ch = char;
    std::string& out;
    void Put(char c) { out.push_back(c); }
    void Flush() {}
};

void write_string(std::string& out, std::string_view valid_text) {
    AppendStream stream{out};
    rapidjson::Writer<AppendStream> writer(stream);
    writer.String(valid_text.data(), static_cast<rapidjson::SizeType>(valid_text.size()));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // The 2 is for the quotes; escapes may still grow the string further.
    out.reserve(out.size() + text.size() + 2);
    if (is_utf8(text)) {
        write_string(out, text);
    } else {
        write_string(out, repaired_utf8(text));
    }
}

}  // namespace tessival::core
