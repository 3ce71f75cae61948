/*
 * Runs a table of frames through decode_luld_frame and compares each result with the expected
 * message. The rows cover complete and partial bands, pings, and input that must be ignored.
 */
#include <gtest/gtest.h>

#include "tessival/protocol/luld_protocol.hpp"

namespace tessival::protocol {
namespace {

TEST(DecodeLuldFrame, Cases) {
    struct Case {
        const char* frame;
        LuldMessage expected;
    };
    // Missing or wrongly typed members take defaults, and even "data":7 gives an empty band, but
    // no data at all is ignored. A repeated "data" replaces the earlier one whole: symbol "B"
    // comes with limit_up 0.0, not 2. 1e20 fits a double; 1e400 does not and voids the frame.
    const Case cases[] = {
        {R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":4.4,"limit_down":3.6,"indicator":"A"}})",
         LuldBand{"ABAT", 4.4, 3.6, "A"}},
        {R"({"type":"Luld","data":{"symbol":"ABAT","limit_down":3}})", LuldBand{"ABAT", 0.0, 3.0, std::nullopt}},
        {R"({"type":"Luld","data":{"symbol":5,"limit_up":"4.4","limit_down":3,"indicator":1}})",
         LuldBand{"", 0.0, 3.0, std::nullopt}},
        {R"({"type":"Luld","data":7})", LuldBand{"", 0.0, 0.0, std::nullopt}},
        {R"({"type":"Luld","data":{"limit_up":100000000000000000000}})", LuldBand{"", 1e20, 0.0, std::nullopt}},
        {R"({"type":"Luld"})", LuldIgnored{}},
        {R"({"type":"Ping"})", LuldPing{}},
        {R"({"type":"PING"})", LuldIgnored{}},
        {R"({"type":"luld","data":{}})", LuldIgnored{}},
        {R"({"data":{}})", LuldIgnored{}},
        {R"([1])", LuldIgnored{}},
        {R"(not json)", LuldIgnored{}},
        {R"({"type":"Luld","data":{"limit_up":1e400}})", LuldIgnored{}},
        {R"({"type":"Luld","type":"Ping"})", LuldPing{}},
        {R"({"type":"Luld","data":{"limit_up":1,"limit_up":2,"symbol":"A"},"data":{"symbol":"B"}})",
         LuldBand{"B", 0.0, 0.0, std::nullopt}},
        {R"({"type":"Luld","data":{"limit_up":1,"limit_up":2,"limit_down":100000000000000000000}})",
         LuldBand{"", 2.0, 1e20, std::nullopt}},
        {"{\"type\":\"Luld\",\"data\":{\"symbol\":\"\xff\"}}", LuldIgnored{}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed frame tells which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(decode_luld_frame(c.frame), c.expected) << c.frame;
}

}  // namespace
}  // namespace tessival::protocol
