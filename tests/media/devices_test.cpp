// Microphones (PulseAudio), cameras (V4L2) and their access.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdlib>

#include "klavora/base/json.h"
#include "klavora/media/c_api.h"
#include "klavora/media/device_sources.h"
#include "klavora/media/devices.h"
#include "klavora/testing/pulse_server.h"

namespace klavora::media {
namespace {

using testing::PulseServer;

InputDevice dev(std::string id, std::string name, bool is_default) {
  return {std::move(id), std::move(name), is_default};
}

// The reader takes the whole list or nothing: one bad entry empties the result, so a caller cannot
// tell a fault from a machine without cameras. Valid entries may be objects or arrays of three
// values, and defaults move to the front.
TEST(CameraList, StrictReader) {
  struct Case {
    std::string text;
    std::vector<InputDevice> devices;
  };
  const std::vector<Case> cases = {
      {"[]", {}},
      {R"([{"id":"a","name":"A","is_default":false},{"id":"b","name":"B","is_default":true}])",
       {dev("b", "B", true), dev("a", "A", false)}},
      {R"([{"id":"a","name":"A","is_default":false,"position":"front"}])",
       {dev("a", "A", false)}},  // extra key skipped
      {R"([["a","A",true]] )"
       "\n",
       {dev("a", "A", true)}},  // array form, white space after
      // Two defaults come first in the order given; the others keep theirs.
      {R"([["a","A",false],["b","B",true],["c","C",false],["d","D",true]])",
       {dev("b", "B", true), dev("d", "D", true), dev("a", "A", false), dev("c", "C", false)}},
      // Every fault gives no cameras at all.
      {"", {}},
      {"null", {}},
      {R"({"id":"a"})", {}},
      {R"([{"id":"a","name":"A"}])", {}},                              // missing key
      {R"([{"id":"a","id":"b","name":"A","is_default":false}])", {}},  // repeated key
      {R"([{"id":1,"name":"A","is_default":false}])", {}},             // wrong type
      {R"([{"id":"a","name":"A","is_default":"yes"}])", {}},
      {R"([["a","A"]])", {}},         // too few values
      {R"([["a","A",true,1]])", {}},  // too many
      {R"([["a","A",true]] x)", {}},  // trailing text
      {R"([["a","A",true]][])", {}},
      {"[\"\xff\"]", {}},  // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_list(c.text), c.devices) << c.text;
}

// Two of the six nodes count as cameras. The codec node has a capture flag as well, but its
// memory-to-memory flag rules it out, and video5 could not be queried. The first camera kept
// becomes the default, and each id is "label:" followed by the name.
TEST(CameraList, CaptureNodesOnly) {
  const uint32_t capture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  const std::vector<VideoNode> nodes = {
      {"/dev/video0", 0, capture, "Integrated Camera"},
      {"/dev/video1", 0, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, "Integrated Camera"},  // metadata node
      {"/dev/video2", 0, V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_VIDEO_CAPTURE_MPLANE, "codec"},
      {"/dev/video3", 0, V4L2_CAP_VIDEO_OUTPUT, "loopback sink"},
      {"/dev/video4", 0, V4L2_CAP_VIDEO_CAPTURE_MPLANE, "USB Cam"},
      {"/dev/video5", ENODEV, 0, ""},
  };
  EXPECT_EQ(cameras_from_nodes(nodes),
            (std::vector<InputDevice>{dev("label:Integrated Camera", "Integrated Camera", true),
                                      dev("label:USB Cam", "USB Cam", false)}));
  EXPECT_EQ(cameras_json(cameras_from_nodes(nodes)).value_or(""),
            R"([{"id":"label:Integrated Camera","name":"Integrated Camera","is_default":true},)"
            R"({"id":"label:USB Cam","name":"USB Cam","is_default":false}])");
  // The ENODEV node in this list does not count as a refusal; only the EACCES node below does.
  // With no nodes at all nothing has been refused, so access is granted.
  EXPECT_EQ(camera_permission_from_nodes(nodes), DevicePermission::granted);
  EXPECT_EQ(camera_permission_from_nodes({{"/dev/video0", EACCES, 0, ""}}), DevicePermission::denied);
  EXPECT_EQ(camera_permission_from_nodes({}), DevicePermission::granted);
  // JSON text must be UTF-8, so such a name gives no text at all instead of a broken one.
  EXPECT_FALSE(cameras_json({dev("label:\xff", "\xff", true)}).has_value()) << "a name that is not UTF-8";
}

TEST(CameraList, ThisMachineHasNone) {
  // The test machines have no /dev/video* nodes.
  ASSERT_TRUE(scan_video_nodes().empty()) << "a camera is attached; this check expects none";
  char* text = klavora_video_devices_json();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "[]");
  // The caller owns the returned text and must hand it back through this function.
  klavora_media_string_free(text);
  EXPECT_TRUE(cameras().empty());
  // Having no camera is not a denial: both permission calls still answer granted.
  EXPECT_EQ(permission_status(DeviceKind::camera), DevicePermission::granted);
  EXPECT_EQ(request_permission(DeviceKind::camera), DevicePermission::granted);
}

TEST(Microphones, FromPulseWithoutMonitorsThenGoneWithTheServer) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  // The environment has to point at the test server before the first query, or the client could
  // reach another server or none.
  pulse.export_env();

  auto mics = audio_inputs();
  ASSERT_FALSE(mics.empty());
  EXPECT_EQ(mics.front(), dev(PulseServer::kMicrophone, PulseServer::kMicrophoneName, true));
  for (const auto& m : mics) EXPECT_NE(m.id, PulseServer::kSinkMonitor) << "a monitor is not a microphone";
  EXPECT_EQ(permission_status(DeviceKind::microphone), DevicePermission::granted);
  EXPECT_EQ(request_permission(DeviceKind::microphone), DevicePermission::granted);
  // The C entry points report the same state as numbers: 3 here while the server runs, and 0 from
  // the access request once it is gone.
  EXPECT_EQ(klavora_av_authorization_status(0), 3);

  // A second microphone made the default comes first.
  ASSERT_TRUE(pulse.pactl("load-module module-sine-source source_name=second_mic frequency=300"));
  // The source must be loaded before it can be made the default. The earlier microphone then loses
  // its default flag and moves to second place.
  ASSERT_TRUE(pulse.pactl("set-default-source second_mic"));
  mics = audio_inputs();
  // Stops the test here on a wrong count, since the checks below index both entries.
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_EQ(mics[0].id, "second_mic");
  EXPECT_TRUE(mics[0].is_default);
  EXPECT_EQ(mics[1], dev(PulseServer::kMicrophone, PulseServer::kMicrophoneName, false));

  // Without a server the list is empty and access reads as denied, unlike cameras, where an empty
  // list still means granted. The status is asked for again after the stop, so an answer
  // remembered from the running server would fail.
  pulse.stop();
  EXPECT_TRUE(audio_inputs().empty());
  EXPECT_EQ(permission_status(DeviceKind::microphone), DevicePermission::denied);
  EXPECT_EQ(request_permission(DeviceKind::microphone), DevicePermission::denied);
  EXPECT_EQ(klavora_av_request_access(0), 0);
}

TEST(Devices, JsonForms) {
  // The comparison is on the text, so key order counts as well as the escaped quotes.
  EXPECT_EQ(to_json(dev("a", "Mic \"A\"", true)).dump(), R"({"id":"a","name":"Mic \"A\"","is_default":true})");
  EXPECT_EQ(permission_text(DevicePermission::not_determined), "not-determined");
  EXPECT_EQ(permission_text(DevicePermission::granted), "granted");
  EXPECT_EQ(permission_text(DevicePermission::denied), "denied");
}

}  // namespace
}  // namespace klavora::media
