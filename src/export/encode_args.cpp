#include "export/encode_args.hpp"

#include "media/tool_output.hpp"

namespace quillet {

std::vector<std::string> bt709_output_args() {
  return {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
}

std::vector<std::string> export_encode_args(std::uint32_t bitrate, bool copy_audio) {
  auto a = media::h264_encoder_args(std::to_string(bitrate));
  // Every source frame keeps its own time: MP4's default would hold a variable-rate source
  // to one rate and drop the frames of its faster parts. And a fine time base of its own:
  // the encoder's default comes from the first part's rate, so frames of a clip joined from
  // parts at other rates that meet on that coarser grid would be dropped ("-1", the
  // demuxer's time base, does not reach the exact export's graph of two inputs).
  a.insert(a.end(), {"-fps_mode", "vfr", "-enc_time_base:v", "1/90000"});
  if (copy_audio)
    a.insert(a.end(), {"-c:a", "copy"});
  else
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
  auto tags = bt709_output_args();
  a.insert(a.end(), tags.begin(), tags.end());
  return a;
}

}  // namespace quillet
