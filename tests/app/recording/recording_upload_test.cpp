// From the stop to the link: a stopped recording is uploaded by the upload worker to a fake sharing
// service with the client key of the settings, and its link lands on the clipboard and in
// captures.json.
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/media_fixtures.h"
#include "library/capture_index.h"
#include "queue/worker.h"
#include "recording_fixture.h"

namespace klavora::rectest {
namespace {

class RecordingUpload : public RecordingApp {};

TEST_F(RecordingUpload, TheStoppedRecordingIsUploadedAndItsLinkCopied) {
  testing::FakeService fake;
  testing::UploadScript script;
  script.id = "g42";
  script.share_url = "https://share.example/b/g42";
  testing::script_upload_service(fake, script);

  // A real MP4 as the engine's output.
  const auto clip = dir() / "clip.mp4";
  testing::VideoFixture clip_format;
  clip_format.layout = testing::FixtureLayout::faststart;
  ASSERT_TRUE(testing::write_video_fixture(clip, clip_format));
  backend().set_recording_bytes(*files::read_all(clip));

  change_settings([&](app::Settings& s) {
    s.service_url = fake.base_url();
    s.client_token = "ck-test-1";
    s.auto_upload = true;
    s.sounds = false;
  });
  app::WorkerEnv env = app::default_worker_env();
  auto stop_worker = env.stop;
  ASSERT_TRUE(app::start_upload_worker(app(), env));

  ASSERT_EQ(call("record_now"), Json(nullptr));
  auto item = call("stop_recording");
  ASSERT_TRUE(item) << item.error();
  const std::string id = (*item)["id"].get<std::string>();
  const std::string path = (*item)["path"].get<std::string>();

  // Signed out: queued all the same, and the path is copied first.
  ASSERT_FALSE(clipboard().empty());
  EXPECT_EQ(clipboard().front(), path);

  ASSERT_TRUE(eventually([&] { return !clipboard().empty() && clipboard().back() == script.share_url; }, 60s))
      << "clipboard: " << (clipboard().empty() ? "" : clipboard().back());
  auto opened = fake.requests("POST", "/v1/uploads");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened[0].header("x-tessil-client"), "ck-test-1") << "the client key was not used";

  ASSERT_TRUE(eventually([&] {
    auto saved = app::library::decode_index(testing::read_file(state().captures_path));
    return saved && !saved->empty() && (*saved)[0].id == id && (*saved)[0].share_url == script.share_url;
  })) << testing::read_file(state().captures_path);

  stop_worker->store(true);
  state().queue->wake.notify_all();
}

}  // namespace
}  // namespace klavora::rectest
