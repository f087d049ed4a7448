// The C entry points: thin exports of the module's functions. The work is done on the calling thread,
// which blocks until it is finished (FFmpeg, libpulse and V4L2 calls are synchronous here). No C++
// exception crosses this boundary.
#include "klavora/media/c_api.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "klavora/media/audio_track.h"
#include "klavora/media/device_sources.h"
#include "klavora/media/join.h"
#include "klavora/media/probe.h"
#include "klavora/media/thumbnail.h"

namespace {

// The copy comes from malloc, so the caller must return it through klavora_media_string_free,
// never delete.
char* copy_out(const std::string& text) { return ::strdup(text.c_str()); }

}  // namespace

extern "C" {

// Returns 0 on success and 1 on failure. `*error` is written only on failure, and not for an
// exception outside std::exception, so a caller should set it to null beforehand.
int32_t klavora_media_join(const char* const* paths, int32_t count, const char* output, char** error) {
  try {
    std::vector<std::string> list;
    // A null array gives an empty list, which join refuses with "no segments". Null entries are
    // skipped, so later paths move up.
    for (int32_t i = 0; paths && i < count; ++i)
      if (paths[i]) list.emplace_back(paths[i]);
    if (!output) {
      if (error) *error = copy_out("no output path");
      return 1;
    }
    auto r = klavora::media::join(list, output);
    // Success includes a join that left out unreadable pictures; the report listing those segments
    // is not passed on.
    if (r) return 0;
    if (error) *error = copy_out(r.error().text());
    return 1;
  } catch (const std::exception& e) {
    if (error) *error = copy_out(e.what());
    return 1;
  } catch (...) {
    return 1;
  }
}

// Every failure, a null path or an exception included, comes back as -1.0.
double klavora_media_duration(const char* path) {
  if (!path) return -1.0;
  try {
    return klavora::media::duration_seconds(path).value_or(-1.0);
  } catch (...) {
    return -1.0;
  }
}

// Both sizes are written only when the result is 0.
int32_t klavora_media_dimensions(const char* path, int32_t* width, int32_t* height) {
  if (!path || !width || !height) return 1;
  try {
    auto size = klavora::media::displayed_size(path);
    if (!size) return 1;
    *width = size->width;
    *height = size->height;
    return 0;
  } catch (...) {
    return 1;
  }
}

// Null is accepted, since free ignores it.
void klavora_media_string_free(char* text) { std::free(text); }

// Kind 0 is the microphone and any other value the camera. Only granted gives 3; denied and not
// determined both give 2.
int32_t klavora_av_authorization_status(int32_t kind) {
  try {
    auto device = kind == 0 ? klavora::media::DeviceKind::microphone : klavora::media::DeviceKind::camera;
    return klavora::media::permission_status(device) == klavora::media::DevicePermission::granted ? 3 : 2;
  } catch (...) {
    return 2;
  }
}

// No prompt appears: this reads the current permission again and gives 1 for granted, else 0.
int32_t klavora_av_request_access(int32_t kind) {
  try {
    auto device = kind == 0 ? klavora::media::DeviceKind::microphone : klavora::media::DeviceKind::camera;
    return klavora::media::request_permission(device) == klavora::media::DevicePermission::granted ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Null means failure; any other result is the caller's to free. Unlike cameras(), this does not
// move default devices to the front.
char* klavora_video_devices_json(void) {
  try {
    auto text = klavora::media::cameras_json(klavora::media::cameras_from_nodes(klavora::media::scan_video_nodes()));
    return text ? copy_out(*text) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int32_t klavora_media_thumbnail(const char* source, const char* jpeg_path, int32_t max_edge) {
  if (!source || !jpeg_path) return 1;
  try {
    // The enumerator's number is the C result, so renumbering the enum changes what callers see.
    return static_cast<int32_t>(klavora::media::make_thumbnail(source, jpeg_path, max_edge));
  } catch (...) {
    return 2;
  }
}

int32_t klavora_audio_track(const char* video, const char* audio) {
  // Null arguments share code 2 with exceptions here, while the thumbnail call gives 1 for them.
  if (!video || !audio) return 2;
  try {
    return static_cast<int32_t>(klavora::media::extract_audio(video, audio));
  } catch (...) {
    return 2;
  }
}

}  // extern "C"
