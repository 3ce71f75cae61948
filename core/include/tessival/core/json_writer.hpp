// Compact JSON text streamed by RapidJSON's writer into one growing buffer,
// with this program's conventions: floats in their shortest round-trip form
// (number_text.hpp), a non-finite float as null, and text that is not valid
// UTF-8 with each bad sequence replaced by U+FFFD, so every reader gets
// valid JSON. Used for the page's feed-rate events and for the relay's
// messages and the recorded-session lines.
//
// Header-only so the calls inline into the writers' loops. Costs: one buffer,
// sized up front by the caller; a copy of a text only when it must be
// repaired.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tessival/core/number_text.hpp"
#include "tessival/core/utf8.hpp"

namespace tessival::core {

class JsonWriter {
public:
    explicit JsonWriter(std::size_t capacity = kDefaultCapacity) : buffer_(nullptr, capacity), writer_(buffer_) {}

    void start_object() { writer_.StartObject(); }
    void end_object() { writer_.EndObject(); }
    void start_array() { writer_.StartArray(); }
    void end_array() { writer_.EndArray(); }

    void key(std::string_view name) { writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())); }

    void text(std::string_view value) {
        if (is_utf8(value)) {
            writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
            return;
        }
        const std::string repaired = repaired_utf8(value);
        writer_.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
    }

    void text_or_null(const std::optional<std::string>& value) {
        if (value) {
            text(*value);
        } else {
            null();
        }
    }

    // Shortest text that reads back as the same double, from std::to_chars:
    // RapidJSON's own Grisu2 output is sometimes longer (0.1 + 0.2 comes out
    // as 0.30000000000000007).
    void number(double value) {
        if (std::isfinite(value)) {
            std::array<char, kMaxDoubleChars> digits{};
            const char* const end = write_shortest_double(digits.data(), digits.data() + digits.size(), value);
            writer_.RawValue(digits.data(), static_cast<std::size_t>(end - digits.data()), rapidjson::kNumberType);
        } else {
            null();
        }
    }

    void number_or_null(const std::optional<double>& value) {
        if (value) {
            number(*value);
        } else {
            null();
        }
    }

    // A member: its key, then its value as text(), number() or integer() write it.
    void member(std::string_view name, std::string_view value) {
        key(name);
        text(value);
    }
    void member(std::string_view name, double value) {
        key(name);
        number(value);
    }
    void member(std::string_view name, std::int64_t value) {
        key(name);
        integer(value);
    }
    void member(std::string_view name, std::uint64_t value) {
        key(name);
        integer(value);
    }

    void null() { writer_.Null(); }
    // A value that is already JSON text, written as it is (the caller's
    // text must be one whole, valid JSON value).
    void raw(std::string_view json) { writer_.RawValue(json.data(), json.size(), rapidjson::kObjectType); }
    void integer(std::int64_t value) { writer_.Int64(value); }
    void integer(std::uint64_t value) { writer_.Uint64(value); }
    void boolean(bool value) { writer_.Bool(value); }

    [[nodiscard]] std::string take() const { return {buffer_.GetString(), buffer_.GetSize()}; }

private:
    static constexpr std::size_t kDefaultCapacity = 256;
    // "-2.2250738585072014e-308" is 24 characters.
    static constexpr std::size_t kMaxDoubleChars = 32;

    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace tessival::core
