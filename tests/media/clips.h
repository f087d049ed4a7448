/*
 * Writes generated clips for the media tests and measures their length.
 */
#pragma once
// Small helpers shared by the media tests: writing fixture clips into a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klavora/media/probe.h"
#include "klavora/testing/media_fixtures.h"

namespace klavora::media::test {

// A failed write is recorded without stopping the test, and the path is returned either way, so
// later checks may fail too.
inline std::filesystem::path make_clip(const std::filesystem::path& path, const testing::VideoFixture& spec) {
  auto r = testing::write_video_fixture(path, spec);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error());
  return path;
}

// Without a tone the clip has no audio track.
inline testing::VideoFixture clip(int frames, int luma, std::optional<double> tone_hz = std::nullopt) {
  testing::VideoFixture f;
  f.frames = frames;
  f.luma = luma;
  f.tone_hz = tone_hz;
  return f;
}

// An unknown length becomes -1.0, which no real clip can match.
inline double duration_of(const std::filesystem::path& p) { return duration_seconds(p).value_or(-1.0); }

}  // namespace klavora::media::test
