#pragma once

// The encoder policy both video exports share: H.264 at the plan's bit rate, every frame at
// its own time, the audio copied or AAC, and the output tagged BT.709.

#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

// Output tags for the BT.709 colours the exports convert to.
std::vector<std::string> bt709_output_args();

// What both video exports encode with: H.264 at `bitrate`, every frame at its own time,
// the audio copied or AAC, and the BT.709 tags.
std::vector<std::string> export_encode_args(std::uint32_t bitrate, bool copy_audio);

}  // namespace quillet
