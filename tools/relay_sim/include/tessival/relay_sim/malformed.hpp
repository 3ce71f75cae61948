// Frames the viewer must survive: text that is not JSON, data messages with
// members of the wrong JSON type or missing, unknown or missing kinds, and
// binary frames. None of them may produce a record or end the connection;
// the simulator mixes them into a stream to show that.
//
// A fixed catalogue; picking one is a random index.
#pragma once

#include <string>
#include <vector>

#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::relay_sim {

struct MalformedFrame {
    FrameType type = FrameType::Text;
    std::string payload;
};

// The whole catalogue, built once.
[[nodiscard]] const std::vector<MalformedFrame>& malformed_frames();

}  // namespace tessival::relay_sim
