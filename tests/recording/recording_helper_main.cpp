// Records the main display of the X server named by DISPLAY into the file named by its first argument until
// it is killed; with a second argument "microphone", the default microphone too. Prints "started" once the recording
// runs. The recording tests kill it to see what a killed recording leaves behind.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "klavora/capture/backend.h"
#include "klavora/media/ffmpeg_log.h"

int main(int argc, char** argv) {
  using namespace klavora::capture;
  if (argc != 2 && argc != 3) return 2;
  klavora::media::route_ffmpeg_log();  // no encoder chatter on stderr
  auto backend = klavora::capture::backend();
  if (!backend) return 3;
  auto displays = (*backend)->displays();
  if (!displays || displays->empty()) return 4;
  std::uint32_t id = displays->front().id;
  for (const auto& d : *displays)
    if (d.is_main) id = d.id;
  RecordOptions options;
  options.microphone = argc == 3 && std::string(argv[2]) == "microphone";
  auto session = (*backend)->start_recording(DisplayTarget{id}, options, argv[1]);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().text().c_str());
    return 5;
  }
  std::printf("started\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
