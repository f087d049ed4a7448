// The device and permission commands: microphones from a private PulseAudio server, cameras (none on
// the test machines), the stored choice, and the screen-capture permission.
#include <gtest/gtest.h>

#include "wiring/device_commands.h"
#include "core/settings.h"
#include "klavora/base/json.h"
#include "klavora/testing/pulse_server.h"
#include "recovery_support.h"

namespace klavora::recoverytest {
namespace {

using testing::PulseServer;

// A running recording whose segment changes can be counted.
class CountingSession : public capture::RecordingSession {
 public:
  // Stopping always succeeds with an empty result. The tests look only at the pause and resume
  // counts and the paused flag, so the elapsed time and byte count are fixed values too.
  capture::CaptureResult<capture::RecordingResult> stop() override { return capture::RecordingResult{}; }
  // The call is counted before it can fail, so a refused pause still shows in `pauses`. On failure
  // `paused` keeps its old value, as a session that could not finish its segment is still running.
  capture::CaptureResult<void> pause() override {
    ++pauses;
    if (fail_pause) return fail(*fail_pause);
    paused = true;
    return {};
  }
  capture::CaptureResult<void> resume() override {
    ++resumes;
    paused = false;
    return {};
  }
  bool is_paused() const override { return paused; }
  std::chrono::nanoseconds elapsed() const override { return {}; }
  std::uint64_t bytes_written() const override { return 0; }

  int pauses = 0;
  int resumes = 0;
  bool paused = false;
  // While this is set, each call to pause returns this error. Empty means that pausing succeeds.
  std::optional<capture::CaptureError> fail_pause;
};

class DeviceCommands : public AppFixture {
 protected:
  // Reads the settings file afresh, so a test can tell what was saved from what is only held in
  // `state().settings`.
  app::Settings stored_settings() { return app::load_settings(state().settings_path); }
  // Installs an unpaused session as the active recording. The pointer has to be taken before the
  // move, because ownership passes to `active_recording`; it is valid only while that recording
  // stays there.
  CountingSession* start_session() {
    auto session = std::make_unique<CountingSession>();
    CountingSession* raw = session.get();
    app::ActiveRecording active;
    active.session = std::move(session);
    state().active_recording.set(std::move(active));
    return raw;
  }
};

TEST_F(DeviceCommands, MicrophonesComeFromTheSoundServer) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  // Has to happen before the first command, so that the microphone lookup reaches this server and
  // not one named by the machine's own environment.
  pulse.export_env();

  auto listed = call("list_input_devices", {{"kind", "microphone"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->dump(), Json({{"permission", "granted"},
                                  {"devices", Json::array({{{"id", PulseServer::kMicrophone},
                                                            {"name", PulseServer::kMicrophoneName},
                                                            {"is_default", true}}})},
                                  {"selected", nullptr}})
                                .dump())
      << "the sine source and no monitor";

  // The stored id is answered even when no such device exists any more.
  state().settings.with([](app::Settings& s) { s.microphone_device_id = "unplugged-usb-mic"; });
  listed = call("list_input_devices", {{"kind", "microphone"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["selected"], "unplugged-usb-mic");
  EXPECT_EQ((*listed)["devices"].size(), 1u);

  auto asked = call("request_device_permission", {{"kind", "microphone"}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(*asked, "granted");

  // Without a sound server the microphone is denied, the windows are told at once, and the list is
  // still answered. (A refresh that an earlier snapshot started in the background may notice the
  // change first and broadcast it too, so the count of broadcasts is not fixed; the answer's own
  // broadcast is sent before it returns.)
  pulse.stop();
  const std::size_t before = broadcasts();
  asked = call("request_device_permission", {{"kind", "microphone"}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, "denied");
  const auto states = emitted("state");
  // Stops the test here if nothing new was sent, which also guarantees that `back()` below has an
  // element to return.
  ASSERT_GT(states.size(), before);
  EXPECT_EQ(states.back()["microphone_permission"], "denied");
  listed = call("list_input_devices", {{"kind", "microphone"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["permission"], "denied");
  // The list is an empty array, not null or missing, so a reader can go through it without a
  // special case.
  EXPECT_EQ((*listed)["devices"], Json::array());
}

TEST_F(DeviceCommands, NoCamerasHere) {
  state().settings.with([](app::Settings& s) { s.camera_device_id = "label:Old Cam"; });
  auto listed = call("list_input_devices", {{"kind", "camera"}});
  ASSERT_TRUE(listed) << listed.error();
  // Compared as literal text, so the order of the keys is fixed along with their values. Having no
  // camera is not a denial: the permission stays granted, and the stored choice is answered
  // although it matches no device.
  EXPECT_EQ(listed->dump(), R"({"permission":"granted","devices":[],"selected":"label:Old Cam"})");
  auto asked = call("request_device_permission", {{"kind", "camera"}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, "granted");
}

TEST_F(DeviceCommands, UnknownKindChangesNothing) {
  for (const char* command : {"list_input_devices", "request_device_permission", "set_input_device"}) {
    // Kinds are matched exactly: a capital letter or a trailing space is enough to be refused. The
    // text is echoed unchanged, so the empty kind gives an error that ends in the space after
    // "kind".
    for (const char* kind : {"Camera", "microphone ", "speaker", ""}) {
      auto answer = call(command, {{"kind", kind}, {"id", "x"}});
      ASSERT_FALSE(answer) << command << " " << kind;
      EXPECT_EQ(answer.error(), std::string("unknown device kind ") + kind);
    }
  }
  // A refused command must not even save unchanged settings, which would create this file.
  EXPECT_FALSE(fs::exists(state().settings_path));
  EXPECT_EQ(broadcasts(), 0u);
  // Analytics events arrive asynchronously, so a wrongly sent one needs time to show up before its
  // absence means anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(sent.all().empty());
}

TEST_F(DeviceCommands, ChoosingAMicrophone) {
  auto answer = call("set_input_device", {{"kind", "microphone"}, {"id", "klavora_test_mic"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // One choice has to reach three places: the settings in memory, the settings file and the
  // options for recording. Each is checked by itself, since updating one does not prove the
  // others.
  EXPECT_EQ(state().settings.get().microphone_device_id, std::optional<std::string>("klavora_test_mic"));
  EXPECT_EQ(stored_settings().microphone_device_id, std::optional<std::string>("klavora_test_mic"));
  EXPECT_EQ(state().record_options.get().microphone_device_id, std::optional<std::string>("klavora_test_mic"));
  EXPECT_EQ(broadcasts(), 1u);

  // A missing id and null both mean the system default.
  answer = call("set_input_device", {{"kind", "microphone"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(stored_settings().microphone_device_id, std::nullopt);
  EXPECT_EQ(state().record_options.get().microphone_device_id, std::nullopt);
  answer = call("set_input_device", {{"kind", "microphone"}, {"id", nullptr}});
  ASSERT_TRUE(answer) << answer.error();

  // Waits for all three events, as they are delivered in the background. They come in call order
  // and carry only whether the system default was chosen, never the device id.
  auto events = sent.wait_for("app_input_device_set", 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].properties, (Json{{"kind", "microphone"}, {"system_default", false}}));
  EXPECT_EQ(events[1].properties, (Json{{"kind", "microphone"}, {"system_default", true}}));
  EXPECT_EQ(events[2].properties, (Json{{"kind", "microphone"}, {"system_default", true}}));

  // A wrong type for `id` is the dispatcher's argument error.
  answer = call("set_input_device", {{"kind", "microphone"}, {"id", 7}});
  ASSERT_FALSE(answer);
  // Only the quoted argument name is required, so the rest of the message may be reworded.
  EXPECT_NE(answer.error().find("`id`"), std::string::npos) << answer.error();
}

TEST_F(DeviceCommands, MicrophoneChangeDuringARecordingStartsANewSegment) {
  CountingSession* session = start_session();
  ASSERT_TRUE(call("set_input_device", {{"kind", "microphone"}, {"id", "a"}}));
  // One pause followed by one resume is what closes the current segment and opens the next.
  EXPECT_EQ(session->pauses, 1);
  EXPECT_EQ(session->resumes, 1);
  EXPECT_FALSE(session->is_paused());

  // A paused recording is left alone.
  session->paused = true;
  ASSERT_TRUE(call("set_input_device", {{"kind", "microphone"}, {"id", "b"}}));
  // Still the count from the first change. Pausing and resuming here would restart a recording
  // that the user had paused.
  EXPECT_EQ(session->pauses, 1);
  EXPECT_TRUE(session->is_paused());

  // A failed pause fails the command with its text; what was stored stays; no broadcast.
  session->paused = false;
  session->fail_pause = capture::CaptureError::recording("segment did not finish");
  const std::size_t before = broadcasts();
  auto answer = call("set_input_device", {{"kind", "microphone"}, {"id", "c"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "recording failed: segment did not finish");
  // Still 1 from the first change: after a failed pause the command returns without trying to
  // resume.
  EXPECT_EQ(session->resumes, 1);
  // The id is stored before the pause is tried, so "c" is kept although the command reports an
  // error.
  EXPECT_EQ(stored_settings().microphone_device_id, std::optional<std::string>("c"));
  EXPECT_EQ(state().record_options.get().microphone_device_id, std::optional<std::string>("c"));
  EXPECT_EQ(broadcasts(), before);
}

TEST_F(DeviceCommands, ChoosingACamera) {
  // Bubble off: only the setting changes.
  ASSERT_TRUE(call("set_input_device", {{"kind", "camera"}, {"id", "label:USB Cam"}}));
  EXPECT_EQ(stored_settings().camera_device_id, std::optional<std::string>("label:USB Cam"));
  // A camera id must not end up in the microphone option.
  EXPECT_EQ(state().record_options.get().microphone_device_id, std::nullopt);
  {
    // Held while the list is read, since other threads may emit too. The block ends before the
    // next command, which emits through the same shell.
    auto lock = shell.lock();
    for (const auto& e : shell.emitted) EXPECT_NE(e.target, "camera");
  }

  // Bubble on: it switches to the chosen camera.
  shell::WindowOptions bubble;
  bubble.label = "camera";
  ASSERT_TRUE(shell.create_window(bubble));
  // The bubble counts as on here with both its window and this flag in place; the first half of
  // the test had neither.
  state().camera_on = true;
  ASSERT_TRUE(call("set_input_device", {{"kind", "camera"}, {"id", nullptr}}));
  EXPECT_EQ(stored_settings().camera_device_id, std::nullopt);
  std::vector<std::pair<std::string, Json>> to_bubble;
  {
    auto lock = shell.lock();
    for (const auto& e : shell.emitted)
      if (e.target == "camera") to_bubble.emplace_back(e.event, e.payload);
  }
  ASSERT_EQ(to_bubble.size(), 2u);
  // A null id reaches the bubble as an empty string, not as JSON null. The device is sent first
  // and the shape after it.
  EXPECT_EQ(to_bubble[0], (std::pair<std::string, Json>{"camera-device", ""}));
  EXPECT_EQ(to_bubble[1].first, "camera-shape");
  EXPECT_EQ(to_bubble[1].second, state().settings.get().camera_shape);

  auto events = sent.wait_for("app_input_device_set", 2);
  ASSERT_EQ(events.size(), 2u);
  // Index 1 is the second choice, the null id; index 0 belongs to the choice made while the bubble
  // was off.
  EXPECT_EQ(events[1].properties, (Json{{"kind", "camera"}, {"system_default", true}}));
}

TEST_F(DeviceCommands, ScreenPermissionRequest) {
  shell::WindowOptions popover;
  popover.label = "tray";
  ASSERT_TRUE(shell.create_window(popover));
  // Confirms that the window starts out visible, so that finding it hidden later is the command's
  // doing.
  ASSERT_EQ(shell.window_visible("tray"), std::optional<bool>(true));

  backend->set_permission(capture::PermissionStatus::denied);
  auto answer = call("request_permission");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "denied");
  EXPECT_EQ(shell.window_visible("tray"), std::optional<bool>(false)) << "the popover is hidden first";
  EXPECT_EQ(backend->permission_requests(), 1);

  // The status is still denied from above. It becomes granted only through the request, so the
  // command has to answer with the status after asking, not one read before.
  backend->set_permission_after_request(capture::PermissionStatus::granted);
  answer = call("request_permission");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "granted");
  // One broadcast for each request, including the one that was denied.
  EXPECT_EQ(broadcasts(), 2u);

  auto events = sent.wait_for("app_screen_permission_asked", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].properties, (Json{{"granted", false}}));
  EXPECT_EQ(events[1].properties, (Json{{"granted", true}}));
}

TEST_F(DeviceCommands, ScreenRecordingSettingsExplainLinux) {
  auto answer = call("open_screen_recording_settings");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), app::kNoScreenRecordingSettings);
  EXPECT_TRUE(shell.opened_urls.empty());
  // The event is sent even though the command fails and opens nothing.
  auto events = sent.wait_for("app_permission_settings_opened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties, Json::object());
}

}  // namespace
}  // namespace klavora::recoverytest
