/*
 * Tests the recording format by writing frames and reading them back, and by feeding the reader
 * broken input. Lines made by recording_header_line and recording_line go through a string stream
 * into read_recording, which yields either the frames or an error text naming the line. The error
 * texts are compared whole, so rewording one means changing its case here.
 */
#include "tessival/protocol/recording.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tessival::protocol {
namespace {

// Two frames share the time 12, so equal times must be accepted; only a step back is an error. The
// texts bring quotes, backslashes, a raw tab and a control byte, which have to survive escaping.
const std::vector<RecordedFrame> kFrames{
    {0, R"({"type":"Status","message":"line\nbreak"})"},
    {12, R"({"type":"trade","time":"14:03:22.123","price":10.5,"size":100,"exchange":"ARCA"})"},
    {12, "not json \\ \"quoted\" \t tab \x01 control"},
    {250, "unicode: \u00e9\u20ac"},
};

TEST(Recording, ReadsBackWhatWasWritten) {
    std::stringstream file;
    file << recording_header_line() << "\n";
    for (const auto& frame : kFrames) file << recording_line(frame) << "\n";
    // The line end is left to the caller; a newline within the line would split the record in two.
    EXPECT_EQ(recording_line(kFrames[1]).find('\n'), std::string::npos);
    const auto frames = read_recording(file);
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames, kFrames);
}

struct BadRecording {
    const char* text;
    const char* error;
};

class RecordingErrors : public ::testing::TestWithParam<BadRecording> {};

TEST_P(RecordingErrors, NameTheLine) {
    std::stringstream file(GetParam().text);
    const auto frames = read_recording(file);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordingErrors,
    ::testing::Values(
        BadRecording{"{\"t_ms\":5,\"text\":\"a\"}\n{\"t_ms\":4,\"text\":\"b\"}", "line 2: \"t_ms\" goes back in time"},
        BadRecording{"\n\n{\"t_ms\":5,\"text\":", "line 3: not a JSON object"},
        BadRecording{"[1,2]", "line 1: not a JSON object"},
        BadRecording{"{\"t_ms\":1.5,\"text\":\"a\"}", "line 1: \"t_ms\" must be a non-negative integer"},
        BadRecording{"{\"t_ms\":-1,\"text\":\"a\"}", "line 1: \"t_ms\" must be a non-negative integer"},
        BadRecording{"{\"t_ms\":1}", "line 1: \"text\" must be a string"},
        BadRecording{"{\"t_ms\":1,\"text\":\"a\"}\n{\"format\":\"tessival-relay-recording\",\"version\":1}",
                     "line 2: the format line must come first"},
        BadRecording{"{\"format\":\"something-else\",\"version\":1}", "line 1: not a tessival relay recording"},
        BadRecording{"{\"format\":\"tessival-relay-recording\",\"version\":2}", "line 1: unsupported version"},
        BadRecording{"{\"format\":\"tessival-relay-recording\",\"version\":\"1\"}", "line 1: unsupported version"},
        BadRecording{"{\"format\":\"tessival-relay-recording\"}", "line 1: unsupported version"},
        BadRecording{"{\"format\":1,\"version\":1}", "line 1: not a tessival relay recording"},
        BadRecording{"{\"t_ms\":9223372036854775808,\"text\":\"a\"}",
                     "line 1: \"t_ms\" must be a non-negative integer"},
        BadRecording{"{\"t_ms\":1,\"text\":[]}", "line 1: \"text\" must be a string"},
        BadRecording{"{\"t_ms\":1,\"text\":\"\xff\"}", "line 1: not a JSON object"}));

// A text that is not UTF-8 (never a frame's: the link refuses such frames)
// is kept readable, each bad sequence written as U+FFFD.
TEST(Recording, WritesBrokenTextAsReplacementCharacters) {
    // The byte 0xFF never occurs in UTF-8. The literal is split because "\xffb" would be read as
    // one longer hex escape.
    std::stringstream file(recording_line(RecordedFrame{3,
                                                        "a\xff"
                                                        "b"}));
    const auto frames = read_recording(file);
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames, (std::vector<RecordedFrame>{{3,
                                                    "a\xEF\xBF\xBD"
                                                    "b"}}));
}

}  // namespace
}  // namespace tessival::protocol
