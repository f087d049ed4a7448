#pragma once
// One encoded packet of silence in the format of an audio track, used to fill the stretches of a
// joined recording whose segment had no audio. It is made by encoding zeros once with the track's
// own codec parameters; the packet is then copied as often as needed.
#include "av_handles.h"
#include "klavora/base/result.h"

namespace klavora::media {

struct SilentPacket {
  av::Packet packet;
  int samples = 0;  // samples one packet stands for
};

Result<SilentPacket> make_silent_packet(const AVCodecParameters* track);

}  // namespace klavora::media
