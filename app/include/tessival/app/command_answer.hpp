// What a command answers the page: a JSON value, or JSON text the command
// wrote itself. A large answer (a heatmap range: thousands of columns) is
// written once with core::JsonWriter, neither built as a value nor
// serialised again; the bridge hands the page the text as it is, the same
// way it hands it a value's text. Writing text is the command's promise
// that it is one valid JSON value in UTF-8.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tessival/core/expected.hpp"

namespace tessival::app {

// JSON text already written, one value.
struct WrittenJson {
    std::string text;
};

class CommandAnswer {
public:
    CommandAnswer(nlohmann::ordered_json value) : answer_(std::move(value)) {}  // NOLINT: implicit by design
    CommandAnswer(WrittenJson text) : answer_(std::move(text)) {}               // NOLINT: implicit by design

    // The text, when the command wrote it; else null.
    [[nodiscard]] const WrittenJson* written() const noexcept { return std::get_if<WrittenJson>(&answer_); }
    // The value, when the command answered one; else null.
    [[nodiscard]] const nlohmann::ordered_json* value() const noexcept {
        return std::get_if<nlohmann::ordered_json>(&answer_);
    }
    // The answer as a value, written text parsed (for callers that look into it).
    [[nodiscard]] nlohmann::ordered_json as_value() && {
        if (auto* text = std::get_if<WrittenJson>(&answer_)) return nlohmann::ordered_json::parse(text->text);
        return std::get<nlohmann::ordered_json>(std::move(answer_));
    }

private:
    std::variant<nlohmann::ordered_json, WrittenJson> answer_;
};

using CommandOutcome = core::Expected<CommandAnswer>;

}  // namespace tessival::app
