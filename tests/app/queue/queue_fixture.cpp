/*
 * Runs the application against a fake sharing service and a fake shell, and gives the queue tests
 * the means to feed it and look at the outcome. The constructor points the application at the fake
 * service and fills the worker's environment, but starts no worker. A test then puts captures,
 * settings and tokens straight into the application's state and starts the worker on a thread of
 * its own. From then on both threads use the queue, clock, sounds and shell, so the helpers take
 * the matching lock and return copies. The destructor stops the worker before anything it uses
 * goes away.
 */
#include "queue_fixture.h"

#include "account/account_file.h"
#include "klavora/base/json.h"
#include "library/capture_index.h"
#include "library/library_ops.h"

namespace klavora::queue_test {
namespace {

// The program of these tests: no capture, the sign-in issuer and the sharing service at the fake one.
testing::AppHarness::Options options_for(const testing::FakeService& fake) {
  testing::AppHarness::Options o;
  // Starts from the program's own context and replaces just the sign-in values, so the rest
  // reaches the application unchanged.
  auto context = *config::build_app_context();
  context.signin_issuer = fake.base_url();
  context.signin_client_id = "0123456789abcdef0123456789abcdef";
  o.context = std::move(context);
  o.service_url = fake.base_url();
  o.no_capture = true;
  o.free_app = true;
  return o;
}

}  // namespace

std::vector<TrackedEvent> TrackedEvents::all() const {
  std::vector<TrackedEvent> out;
  for (auto& e : harness_.sent_events()) out.push_back({std::move(e.name), std::move(e.properties)});
  return out;
}

// Asks the harness afresh on each call and keeps the order of sending, so a test can poll it and
// then read events by position.
std::vector<TrackedEvent> TrackedEvents::named(const std::string& name) const {
  std::vector<TrackedEvent> out;
  for (auto& e : all())
    if (e.name == name) out.push_back(e);
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  return testing::eventually(done, deadline);
}

// Starts at the real time, then stands still until a test moves it. The mutex is needed because
// the worker reads the clock through env.clock while the test may be changing it.
ManualClock::ManualClock() : now_(std::chrono::system_clock::now()) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

void ManualClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

QueueFixture::QueueFixture()
    : harness_(std::make_unique<testing::AppHarness>(options_for(fake))),
      shell(harness_->shell()),
      application(&harness_->app()),
      tracked(std::make_unique<TrackedEvents>(*harness_)) {
  // The harness must exist by now, since this writes into its application's state; shell,
  // application and tracked are taken from it too.
  set_settings([](app::Settings& s) { s.client_token = "ck-1"; });

  // The worker's surroundings: the test's clock, sounds kept, no waiting for posters.
  env.clock = [this] { return clock.now(); };
  // The callback gets its own copies of the two pointers rather than this, so it records sounds
  // without going through the fixture.
  auto sounds_mutex = sounds_mutex_;
  auto sounds = sounds_;
  env.play_sound = [sounds_mutex, sounds](app::App&, std::string_view name) {
    std::lock_guard lock(*sounds_mutex);
    sounds->push_back(std::string(name));
  };
  env.poster_retry_wait = 0ms;
  // Answers at once that there is no audio and looks at neither path, so the made-up video bytes
  // are not parsed here.
  env.extract_audio = [](const std::filesystem::path&, const std::filesystem::path&) {
    return media::AudioTrackResult::no_audio;
  };
  env.sweep_local_copies = nullptr;
}

// Joining first matters twice: the worker still uses the members, and destroying a std::thread
// that is still joinable ends the process.
QueueFixture::~QueueFixture() { stop_worker(); }

// Writes a real file of the given size but does not add the capture to the library; that takes
// set_library or add_item.
app::CaptureItem QueueFixture::make_capture(const std::string& id, std::uint64_t created_at_ms, std::uint64_t size,
                                            app::CaptureKind kind) {
  app::CaptureItem item;
  item.id = id;
  item.kind = kind;
  item.file_name = id + (kind == app::CaptureKind::video ? ".mp4" : ".png");
  item.path = dir() / "captures" / item.file_name;
  item.created_at_ms = created_at_ms;
  item.bytes = size;
  item.width = 640;
  item.height = 480;
  if (kind == app::CaptureKind::video) item.duration_secs = 2.5;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // The bytes run 7, 38, 69 and so on, repeating after 256, so parts that are swapped or shifted
  // by less than that differ from the original.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  testing::write_file(item.path, bytes);
  return item;
}

// Saves inside the same access that replaces the list, so captures.json is written from exactly
// the list now in memory.
void QueueFixture::set_library(std::vector<app::CaptureItem> items) {
  state().items.with([&](std::vector<app::CaptureItem>& list) {
    list = std::move(items);
    app::library::save_items(state().captures_path, list);
  });
}

std::optional<app::CaptureItem> QueueFixture::item(const std::string& id) {
  return app::library::find_item(*application, id);
}

std::optional<app::UploadStage> QueueFixture::stage(const std::string& id) {
  return state().upload_status.with([&](const auto& stages) -> std::optional<app::UploadStage> {
    auto it = stages.find(id);
    if (it == stages.end()) return std::nullopt;
    return it->second;
  });
}

// Reads the file, not the list in memory. An index that does not decode fails the test and gives
// an empty list.
std::vector<app::CaptureItem> QueueFixture::stored_items() {
  auto text = testing::read_file(state().captures_path);
  auto items = app::library::decode_index(text);
  EXPECT_TRUE(items) << (items ? "" : items.error());
  return items ? *items : std::vector<app::CaptureItem>{};
}

// Changes the state directly and does not go through app::set_settings, so this helper itself
// stores nothing on disk.
void QueueFixture::set_settings(const std::function<void(app::Settings&)>& change) {
  state().settings.with([&](app::Settings& s) { change(s); });
}

// Puts the same account in memory and in the account file. Without a refresh token the access
// token cannot be renewed once it has expired.
void QueueFixture::sign_in(std::uint64_t expires_at_ms, std::optional<std::string> refresh_token) {
  app::Tokens t;
  t.access_token = "a1";
  t.refresh_token = std::move(refresh_token);
  t.expires_at_ms = expires_at_ms;
  t.sub = "user-1";
  t.email = "user@example.com";
  state().tokens.set(t);
  app::save_account(state().account_path, t);
}

void QueueFixture::start_worker() {
  // Assigning to a std::thread that is still joinable would end the process, so a second start
  // must come after stop_worker.
  ASSERT_FALSE(worker_.joinable());
  // stop_worker leaves this flag set; without the reset a restarted worker would be told to stop
  // straight away.
  env.stop->store(false);
  worker_ = std::thread([this] { app::upload_worker(*application, env); });
}

void QueueFixture::stop_worker() {
  // Makes a second stop harmless, as when a test has stopped the worker and the destructor calls
  // this again.
  if (!worker_.joinable()) return;
  {
    // Set under the queue mutex, so the worker either sees it before it waits or is woken below.
    std::lock_guard lock(state().queue->mutex);
    env.stop->store(true);
  }
  // Done after the lock is released, so the woken worker can take the mutex at once.
  state().queue->wake.notify_all();
  worker_.join();
}

std::vector<std::string> QueueFixture::hud_titles() {
  std::vector<std::string> out;
  for (const auto& e : hud_events()) out.push_back(e.payload["title"].get<std::string>());
  return out;
}

std::vector<shell::FakeShell::Emitted> QueueFixture::hud_events() {
  auto lock = shell.lock();
  std::vector<shell::FakeShell::Emitted> out;
  for (const auto& e : shell.emitted)
    if (e.event == "hud") out.push_back(e);
  return out;
}

std::vector<std::string> QueueFixture::sounds() {
  std::lock_guard lock(*sounds_mutex_);
  return *sounds_;
}

void script_numbered_uploads(testing::FakeService& fake, std::optional<std::uint64_t> expires_at,
                             std::size_t rolled_off) {
  testing::script_upload_service(fake);
  // The handler outlives this function, so it shares ownership of the counter. Counting up before
  // use makes the first upload g1 with u1.
  auto counter = std::make_shared<std::atomic<int>>(0);
  fake.on("POST", "/v1/uploads", testing::Responder([counter, rolled_off](const testing::RecordedRequest&) {
            int n = ++*counter;
            json::Json opened = {{"id", "g" + std::to_string(n)}, {"uploadId", "u" + std::to_string(n)}};
            // The array is present even when empty. With rolled_off at 2, each opened upload lists
            // old-0 and old-1.
            opened["rolledOff"] = json::Json::array();
            for (std::size_t i = 0; i < rolled_off; ++i) opened["rolledOff"].push_back("old-" + std::to_string(i));
            return testing::Reply::json(opened.dump());
          }));
  fake.on("POST", "/v1/uploads/[^/]+/complete", testing::Responder([expires_at](const testing::RecordedRequest& r) {
            // Cuts the id out of the path: "/v1/uploads/g1/complete" becomes "g1/complete", then
            // "g1", so the link matches the upload that was opened.
            auto grab = r.path.substr(std::string("/v1/uploads/").size());
            grab = grab.substr(0, grab.find('/'));
            json::Json done = {{"shareUrl", "https://share.example/b/" + grab}};
            if (expires_at) done["expiresAt"] = *expires_at;
            return testing::Reply::json(done.dump());
          }));
}

std::vector<std::string> opened_file_names(const testing::FakeService& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests("POST", "/v1/uploads")) {
    auto body = json::parse_strict(r.body);
    // A body that does not parse or has no file name still adds "?", so the list has one entry for
    // each request, in order.
    out.push_back(body && body->contains("fileName") ? (*body)["fileName"].get<std::string>() : "?");
  }
  return out;
}

}  // namespace klavora::queue_test
