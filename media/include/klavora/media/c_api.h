#pragma once
// The media helper module's plain C entry points. Texts passed in stay owned by the caller; a text
// handed out (the join error, the camera JSON) is malloc'ed and released with klavora_media_string_free.
// Every entry point blocks its caller until the work is done; call them from threads that may wait.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Joins `count` segment files (null entries skipped) into one MPEG-4 file at `output`, by stream
// copy, with the index in front. 0: joined. 1: failed, with a new error text stored in `*error`
// (`error` may be null, then the text is dropped).
int32_t klavora_media_join(const char* const* paths, int32_t count, const char* output, char** error);

// Length of a media file in seconds, or -1.0 when it cannot be read.
double klavora_media_duration(const char* path);

// Displayed pixel size (rotation applied). 0: found, both slots written. 1: not found, slots untouched.
int32_t klavora_media_dimensions(const char* path, int32_t* width, int32_t* height);

// Releases a text handed out by the module; null is accepted.
void klavora_media_string_free(char* text);

// Access status for a device kind (0 microphone, any other value camera):
// 0 not determined, 1 restricted, 2 denied, 3 authorized.
int32_t klavora_av_authorization_status(int32_t kind);

// Asks for access to a device kind; 1 granted, 0 refused. Linux has no prompt: this reports the
// current state.
int32_t klavora_av_request_access(int32_t kind);

// The cameras as a compact JSON array of {"id","name","is_default"}, or null.
char* klavora_video_devices_json(void);

// JPEG thumbnail of a video ("mp4", "mov", "m4v", any case) or a still image, no larger than
// `max_edge` pixels on its longer side (at least 64). 0 written, 1 unreadable, 2 not written.
int32_t klavora_media_thumbnail(const char* source, const char* jpeg_path, int32_t max_edge);

// Audio-only M4A copy (AAC, 16 kHz mono, 32 kbit/s) of a recording.
// 0 written, 1 no audio track, 2 the video could not be read, 3 the audio file could not be written.
int32_t klavora_audio_track(const char* video, const char* audio);

#ifdef __cplusplus
}
#endif
