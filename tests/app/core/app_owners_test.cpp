// The application's plumbing: the notifier that coalesces "state" broadcasts, one writer per state
// file (newest copy wins, no lock held while writing), the snapshot that reads memory only, and the
// extension points chosen in the composition root.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "wiring/dispatch.h"
#include "core/extensions.h"
#include "core/permissions.h"
#include "core/state_file.h"
#include "core/state_notifier.h"
#include "klavora/base/files.h"
#include "klavora/testing/app_harness.h"
#include "library/capture_index.h"
#include "library/library_ops.h"

namespace klavora {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using testing::AppHarness;
using testing::eventually;

// A gate a test opens when it is ready.
struct Gate {
  std::mutex mutex;
  // One condition variable serves both waits, for a waiter to arrive and for the gate to open, so
  // signals use notify_all; notify_one could wake the thread whose condition isn't met yet.
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  // Called by the code to be held up. It counts itself under the lock before it blocks, so
  // `wait_for_waiter` returns even if it comes later. Once `release` has set `open`, which nothing
  // resets, further calls pass straight through.
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_for_waiter() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Fills in the library entry but creates no file; 3 bytes is the size of the text png that some
// tests write there.
app::CaptureItem image_item(const std::string& id, const fs::path& path) {
  app::CaptureItem item;
  item.id = id;
  item.kind = app::CaptureKind::image;
  item.path = path;
  item.file_name = path.filename().string();
  item.created_at_ms = 1;
  item.bytes = 3;
  item.width = 1;
  item.height = 1;
  return item;
}

// ---- the notifier ----

TEST(StateNotifier, ChangesDuringASendCostOneMoreSendAndNeverWait) {
  Gate gate;
  std::atomic<int> sends{0};
  app::StateNotifier notifier([&] {
    // fetch_add returns the count before adding, so just the first send sees 0 and blocks at the
    // gate; later ones pass.
    if (sends.fetch_add(1) == 0) gate.wait();
  });
  std::thread first([&] { notifier.changed(); });
  gate.wait_for_waiter();

  // Twenty changes while the first send is under way: none waits for it.
  std::vector<std::thread> others;
  for (int i = 0; i < 20; ++i) others.emplace_back([&] { notifier.changed(); });
  // The gate is still closed here, so these joins would hang if a change waited for the send under
  // way.
  for (auto& t : others) t.join();
  EXPECT_EQ(sends.load(), 1);

  gate.release();
  first.join();
  // The twenty changes are folded into send number 2, which has to be made before the first
  // thread's changed() returns, or the count after the join would still be 1.
  EXPECT_EQ(sends.load(), 2) << "the changes made during the first send were not sent, or sent one by one";

  notifier.changed();  // nothing under way: sent at once, on this thread
  EXPECT_EQ(sends.load(), 3);
}

// ---- one writer per file ----

TEST(StateFileWriter, AnOlderCopyNeverReplacesANewerOne) {
  app::StateFileWriter writer;
  // A stamp fixes how new a copy is, at the time it is taken and not when it is written. `write`
  // returns true if it ran the function and false if a newer stamp was already written, in which
  // case the function isn't called and the file stays as it is.
  const auto older = writer.stamp();
  const auto newer = writer.stamp();
  std::vector<int> written;
  EXPECT_TRUE(writer.write(newer, [&] { written.push_back(2); }));
  EXPECT_FALSE(writer.write(older, [&] { written.push_back(1); }));
  EXPECT_EQ(written, std::vector<int>{2});
}

TEST(CaptureLibraryOwner, TheItemsLockIsFreeWhileCapturesJsonIsWritten) {
  AppHarness h;
  const fs::path shot = h.dir() / "shot.png";
  ASSERT_TRUE(files::write_atomic(shot, "png"));

  // Another save of captures.json is under way and slow.
  Gate slow_disk;
  // Its stamp is taken before the one add_item will take, and its write stays inside the function
  // until the gate opens. It holds up the writer without putting anything in the file.
  std::thread other_save([&] {
    const auto stamp = h.state().library.index_writer.stamp();
    h.state().library.index_writer.write(stamp, [&] { slow_disk.wait(); });
  });
  // Needed before add_item starts; otherwise the new item's save could get the older stamp or
  // finish without waiting.
  slow_disk.wait_for_waiter();

  // Runs on a thread of its own because add_item returns only after its save, which now waits
  // behind the slow one.
  auto adding = std::async(std::launch::async, [&] { app::library::add_item(h.app(), image_item("i1", shot)); });
  ASSERT_TRUE(eventually([&] { return h.state().items.get().size() == 1; }, 10s));
  // The new item is in memory and the snapshot reads it while the save still waits for the disk.
  EXPECT_EQ(adding.wait_for(50ms), std::future_status::timeout);
  auto view = h.call("get_state", Json::object(), 5s);
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ((*view)["items"].size(), 1u);
  EXPECT_EQ((*view)["items"][0]["on_disk"], true);

  // The order matters: release lets the slow write end, then the item's save can run, and get()
  // waits for it, so captures.json is read after the last write.
  slow_disk.release();
  other_save.join();
  adding.get();
  auto saved = app::library::decode_index(*files::read_all(h.state().captures_path));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u) << "the newer copy was dropped";
  EXPECT_EQ((*saved)[0].id, "i1");
}

TEST(CaptureLibraryOwner, ConcurrentChangesLeaveTheNewestListOnDisk) {
  AppHarness h;
  std::vector<std::thread> adders;
  for (int i = 0; i < 8; ++i)
    adders.emplace_back([&, i] {
      // The files don't exist; the test is about the list alone. The eight saves may reach the
      // writer in any order, and one with an older stamp than the last written is dropped.
      app::library::add_item(h.app(),
                             image_item("i" + std::to_string(i), h.dir() / ("gone" + std::to_string(i) + ".png")));
    });
  for (auto& t : adders) t.join();
  auto saved = app::library::decode_index(*files::read_all(h.state().captures_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, h.state().items.get());
}

// ---- the snapshot reads memory ----

TEST(Snapshot, PermissionsComeFromMemoryAndChangesArriveByThemselves) {
  AppHarness h;
  auto first = h.call("get_state");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["permission"], "granted");

  h.backend().set_permission(capture::PermissionStatus::denied);
  // A later reading in the background finds the change and tells the windows, with no command.
  EXPECT_TRUE(eventually(
      [&] {
        (void)h.call("get_state");
        // The last event counts, since earlier ones may still say granted, and back() needs a list
        // that isn't empty.
        auto events = h.state_events();
        return !events.empty() && events.back()["permission"] == "denied";
      },
      10s));
}

TEST(PermissionCache, ASlowReadingNeverPutsBackWhatANewerOneKept) {
  app::PermissionCache cache;
  app::PermissionView granted, denied;
  granted.microphone = media::DevicePermission::granted;
  denied.microphone = media::DevicePermission::denied;
  // begin_reading hands out the reading's place in the order, and store reports whether the kept
  // view changed.
  ASSERT_TRUE(cache.store(granted, cache.begin_reading()));

  // A background reading began while the sound server was still up, a request's reading after it
  // found the microphone gone; the background one ends last.
  const auto background = cache.begin_reading();
  // This reading begins second, so its result wins although the first one is stored after it:
  // denied is kept and the late granted is thrown away with false.
  const auto request = cache.begin_reading();
  EXPECT_TRUE(cache.store(denied, request));
  EXPECT_FALSE(cache.store(granted, background)) << "an older reading reported a change";
  EXPECT_EQ(cache.current(), denied);
  // The next reading is kept again.
  EXPECT_TRUE(cache.store(granted, cache.begin_reading()));
  EXPECT_EQ(cache.current(), granted);
}

TEST(Snapshot, OnDiskMarksFollowTheFilesInTheBackground) {
  AppHarness h;
  const fs::path shot = h.dir() / "kept.png";
  ASSERT_TRUE(files::write_atomic(shot, "png"));
  app::library::add_item(h.app(), image_item("i1", shot));
  auto view = h.call("get_state");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["items"][0]["on_disk"], true);

  // No command reports the removal; the mark can change only because the app looks at the disk
  // again.
  fs::remove(shot);  // gone behind the program's back
  EXPECT_TRUE(eventually(
      [&] {
        (void)h.call("get_state");
        auto events = h.state_events();
        return !events.empty() && events.back()["items"][0]["on_disk"] == false;
      },
      15s));
}

// ---- extension points ----

struct WindowCalls {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, as calls may be logged from other threads while the test
  // searches the list. A test has to call it again to see later entries.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class RecordedWindows final : public app::RecordingWindows {
 public:
  explicit RecordedWindows(std::shared_ptr<WindowCalls> calls) : calls_(std::move(calls)) {}
  // Success lets the recording go on as if a toolbar had opened, though no window is built.
  Result<void> open_toolbar() override {
    calls_->add("open_toolbar");
    return ok();
  }
  void close_toolbar() override { calls_->add("close_toolbar"); }
  void open_frame(const capture::Region&) override { calls_->add("open_frame"); }
  void close_frame() override { calls_->add("close_frame"); }
  Result<void> open_countdown(const std::optional<capture::Region>&) override {
    calls_->add("open_countdown");
    return ok();
  }
  void close_countdown() override { calls_->add("close_countdown"); }

 private:
  std::shared_ptr<WindowCalls> calls_;
};

class RecordedCamera final : public app::CameraBubble {
 public:
  explicit RecordedCamera(std::shared_ptr<WindowCalls> calls) : calls_(std::move(calls)) {}
  Result<void> open() override {
    calls_->add("camera.open");
    return ok();
  }
  void close() override { calls_->add("camera.close"); }
  void apply_frame(app::BubbleSize, std::optional<app::BubblePoint>) override { calls_->add("camera.apply_frame"); }
  void on_window_event(const shell::WindowEventInfo&) override {}
  void pin_into(const capture::Region&) override { calls_->add("camera.pin_into"); }
  void release_on_cancel() override { calls_->add("camera.release_on_cancel"); }

 private:
  std::shared_ptr<WindowCalls> calls_;
};

class RecordedAnnotator final : public app::AnnotatorHook {
 public:
  explicit RecordedAnnotator(std::shared_ptr<WindowCalls> calls) : calls_(std::move(calls)) {}
  void after_screenshot(const app::CaptureItem& item) override { calls_->add("annotate " + item.id); }

 private:
  std::shared_ptr<WindowCalls> calls_;
};

// The lambda holds the log by shared_ptr and the three recorders share it, so the test can still
// read it after the app has taken over the recorders.
AppHarness::Options recorded(const std::shared_ptr<WindowCalls>& calls) {
  AppHarness::Options o;
  o.compose = [calls](app::App&) {
    app::Extensions e;
    e.recording_windows = std::make_unique<RecordedWindows>(calls);
    e.camera_bubble = std::make_unique<RecordedCamera>(calls);
    e.annotator = std::make_unique<RecordedAnnotator>(calls);
    return e;
  };
  return o;
}

TEST(Extensions, TheRecordingControlUsesTheChosenWindows) {
  auto calls = std::make_shared<WindowCalls>();
  AppHarness h(recorded(calls));
  ASSERT_TRUE(h.call("record_now"));
  auto stopped = h.call("stop_recording");
  ASSERT_TRUE(stopped) << stopped.error();
  auto seen = calls->all();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "open_toolbar"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "close_toolbar"), seen.end());
  EXPECT_FALSE(h.shell().has_window("toolbar")) << "the page windows were opened beside the chosen ones";

  // The recording has already stopped, yet the cancel still closes the countdown and releases the
  // camera.
  ASSERT_TRUE(h.call("cancel_countdown"));
  seen = calls->all();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "close_countdown"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "camera.release_on_cancel"), seen.end());
}

TEST(Extensions, ANewScreenshotGoesToTheChosenAnnotatorHook) {
  auto calls = std::make_shared<WindowCalls>();
  AppHarness h(recorded(calls));
  auto shot = h.call("take_screenshot_full");
  ASSERT_TRUE(shot) << shot.error();
  auto seen = calls->all();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "annotate " + (*shot)["id"].get<std::string>()), seen.end());
}

TEST(Extensions, ThePageWindowsAreTheProgramsOwnChoice) {
  // With no `compose` option the program's default choice of windows is tested, the counterpart to
  // the recorded windows above.
  AppHarness h;
  ASSERT_TRUE(h.call("record_now"));
  EXPECT_TRUE(h.shell().has_window("toolbar"));
  ASSERT_TRUE(h.call("stop_recording"));
  EXPECT_FALSE(h.shell().has_window("toolbar"));
}

TEST(CommandTable, EveryCommandHasABodyAndUnbuiltOnesSaySo) {
  AppHarness h;
  // Every feature is in this build now.
  for (const auto& spec : app::command_table()) {
    EXPECT_NE(spec.body, nullptr) << spec.name;
    EXPECT_TRUE(app::built(spec)) << spec.name;
  }
  // The body a command of a feature left out of a build would get.
  auto answer = app::not_built(h.app(), app::Args(Json::object()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), app::kNotInThisBuild);
}

}  // namespace
}  // namespace klavora
