// Product analytics against a real HTTP server on 127.0.0.1: the request body, the cleaning limits,
// the share_usage switch, the install id and the once-a-day "app_active".
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/analytics.h"
#include "core/analytics_event.h"
#include "account/curl_post.h"
#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace analytics = klavora::app::analytics;
using klavora::json::Json;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

// Sends events through the real curl poster to a local HTTP server and checks what arrives, along
// with the files kept in the data folder. A call to track or daily_active returns before its post
// is done; the server's handler stores each request under a mutex, and wait_for blocks the test
// until enough have come. That nothing was sent is shown by tracking a marker event afterwards and
// finding it in the expected place, which relies on events arriving in the order they were
// tracked. The last tests call the cleaning, URL and post functions directly.
struct Received {
  std::string body;
  std::string content_type;
  std::string user_agent;
};

// The analytics endpoint: records every POST to /insights/track.
class InsightsServer {
 public:
  InsightsServer() {
    server_.Post("/insights/track", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads the list. The inner block
        // releases the mutex before notify_all, so the woken test does not have to wait for it
        // again.
        std::lock_guard lock(mutex_);
        received_.push_back({req.body, req.get_header_value("Content-Type"), req.get_header_value("User-Agent")});
      }
      arrived_.notify_all();
      res.status = 202;
    });
    // Binding happens before the thread starts, so port_ is already set when endpoint() is called.
    // The system picks a free port, which lets test runs go on side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~InsightsServer() {
    // stop() has to come first: listen_after_bind returns only then, and join would otherwise wait
    // for good.
    server_.stop();
    thread_.join();
  }
  std::string endpoint() const { return analytics::endpoint_url("http://127.0.0.1:" + std::to_string(port_) + "/"); }

  // Waits (generously) until `count` requests have arrived and returns all of them.
  std::vector<Received> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // After 30 seconds it returns whatever has arrived, so callers must check the size before
    // using an index. The list may also hold more than count entries.
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
};

Json parse(const std::string& text) {
  auto v = klavora::json::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// The properties field is a string that itself holds JSON. This returns the inner text with the
// outer escaping removed, ready to compare as plain text.
std::string properties_of(const Received& r) { return parse(r.body).value("properties", ""); }
std::string name_of(const Received& r) { return parse(r.body).value("event_name", ""); }

// Linux lists each thread as a folder under /proc/self/task, with its name in comm. The kernel
// keeps 15 bytes of a name, so callers must pass the shortened form. A thread that ends during the
// walk is skipped, as its file no longer opens.
bool thread_named(const std::string& name) {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(d);
  return found;
}

// analytics comes last because its callbacks read share_usage and now_s and its posts go to
// server. Members are destroyed in reverse, so it is gone before anything it uses. The two values
// are atomic so that a test can change them while the sender thread runs.
struct Fixture {
  TempDir data;
  InsightsServer server;
  std::atomic<bool> share_usage{true};
  std::atomic<std::int64_t> now_s{1'700'000'000};
  analytics::Analytics analytics{
      data.path(), [this] { return share_usage.load(); }, server.endpoint(), analytics::make_curl_poster(),
      [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_s.load())); }};
};

TEST(Analytics, SendsTheExactRequestBody) {
  Fixture f;
  write_file(f.data / "install-id", "  inst-ID_42 \n");
  f.analytics.track("app_camera_resized", Json{{"size", "large"}});

  auto got = f.server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  // Keys are in alphabetical order at both levels, whatever order they were passed in. The build
  // and v entries are added by the program, and the stored id is trimmed before it is sent.
  EXPECT_EQ(got[0].body,
            std::string(R"({"anonymous_id":"inst-ID_42","event_name":"app_camera_resized","hostname":"127.0.0.1",)") +
                R"("page_title":"Klavora desktop","pathname":"/desktop",)" +
                R"("properties":"{\"build\":\"release\",\"size\":\"large\",\"v\":\"0.5.17\"}",)" + R"("site_id":")" +
                std::string(analytics::kSiteId) + R"(","type":"custom_event"})");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].user_agent,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Klavora/0.5.17");
  EXPECT_EQ(read_file(f.data / "install-id"), "  inst-ID_42 \n");  // a readable id is kept as it is
  EXPECT_TRUE(thread_named("klavora-insight"));                    // 15 bytes of "klavora-insights"
}

TEST(Analytics, CleansPropertiesToTheLimits) {
  Fixture f;
  // Each é takes two bytes, so this is 120 bytes long. The limit counts characters: 48 of them
  // stay, which is why the expected text is cut at 96 bytes. A limit of 48 bytes would leave only
  // 24.
  const std::string e60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\xc3\xa9";
    return s;
  }();  // 60 x é
  // Keys are cut to 32 characters and texts to 48. Objects, arrays and null are dropped, while
  // false and numbers stay. The caller's v and build lose against the program's own values.
  Json props = {
      {"text", std::string(60, 'x')},
      {"accented", e60},
      {std::string(40, 'k'), 1},
      {std::string(32, 'd') + "1", "first"},
      {std::string(32, 'd') + "2", "second"},  // cuts to the same key: the later one stays
      {"nested", Json{{"a", 1}}},
      {"nothing", nullptr},
      {"list", Json::array({1, 2})},
      {"flag", false},
      {"ratio", 0.5},
      {"v", "9.9.9"},
      {"build", "debug"},
  };
  f.analytics.track("app_limits_checked", props);

  Json twenty = Json::object();
  for (int i = 0; i < 20; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "p%02d", i);
    twenty[key] = i;
  }
  twenty["p01"] = nullptr;  // dropped, but still one of the first 16
  twenty["p02"] = Json::object();
  // Only p00 to p15 are looked at. Of these 16, p01 and p02 are dropped for their values and p16
  // does not move up, so 14 remain next to build and v.
  f.analytics.track("app_many_props", twenty);
  // Properties that are not an object count as none; the event is still sent.
  f.analytics.track("app_array_props", Json::array({1, 2}));

  auto got = f.server.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(properties_of(got[0]), R"({"accented":")" + e60.substr(0, 96) + R"(","build":"release",)" + R"(")" +
                                       std::string(32, 'd') + R"(":"second","flag":false,)" + R"(")" +
                                       std::string(32, 'k') + R"(":1,"ratio":0.5,"text":")" + std::string(48, 'x') +
                                       R"(","v":"0.5.17"})");
  EXPECT_EQ(properties_of(got[1]),
            R"({"build":"release","p00":0,"p03":3,"p04":4,"p05":5,"p06":6,"p07":7,"p08":8,"p09":9,"p10":10,)"
            R"("p11":11,"p12":12,"p13":13,"p14":14,"p15":15,"v":"0.5.17"})");
  EXPECT_EQ(properties_of(got[2]), R"({"build":"release","v":"0.5.17"})");
}

TEST(Analytics, ShareUsageOffSendsAndWritesNothing) {
  Fixture f;
  f.share_usage = false;
  f.analytics.track("app_launched", Json{{"a", 1}});
  f.analytics.daily_active(analytics::SignedIn::yes);
  // The switch is looked at before anything else happens: no id is made, no day is stored and the
  // sender thread is not started.
  EXPECT_FALSE(fs::exists(f.data / "install-id"));
  EXPECT_FALSE(fs::exists(f.data / "active-day"));
  EXPECT_FALSE(f.analytics.sender_started());
  EXPECT_FALSE(thread_named("klavora-insight"));

  // Switched back on: the next event is the first and only one to arrive.
  f.share_usage = true;
  f.analytics.track("APP-LAUNCHED!", nullptr);  // cleans to nothing: dropped
  f.analytics.track("app_marker", nullptr);
  // Had an earlier event been queued, it would have arrived before the marker and taken the first
  // place.
  auto got = f.server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(name_of(got[0]), "app_marker");
}

TEST(Analytics, InstallIdIsMadeOnceAndStoredWithoutLineEnd) {
  Fixture f;
  f.analytics.track("app_one", nullptr);
  f.analytics.track("app_two", nullptr);
  auto got = f.server.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  std::string id = read_file(f.data / "install-id");
  // The size is that of the file itself, so a line end after the 24 characters would fail here.
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(parse(got[0].body).value("anonymous_id", ""), id);
  EXPECT_EQ(parse(got[1].body).value("anonymous_id", ""), id);
}

TEST(Analytics, NoAnonymousIdWhenTheIdCannotBeStored) {
  TempDir root;
  InsightsServer server;
  analytics::Analytics a(
      root / "missing-folder", [] { return true; }, server.endpoint(), analytics::make_curl_poster());
  a.track("app_launched", nullptr);
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(parse(got[0].body).contains("anonymous_id"));
}

TEST(Analytics, AppActiveOncePerDay) {
  Fixture f;
  // The day is the number of whole days since 1970 in UTC: 1,700,000,000 / 86,400 gives 19,675
  // with 80,000 seconds left over. Adding 3,600 makes 83,600, still under 86,400, so the second
  // call falls on the same day; another 86,400 seconds lead to day 19,676.
  const std::int64_t today = 1'700'000'000 / 86400;
  f.analytics.daily_active(analytics::SignedIn::yes);
  f.now_s += 3600;  // later the same day
  f.analytics.daily_active(analytics::SignedIn::yes);
  EXPECT_EQ(read_file(f.data / "active-day"), std::to_string(today));

  f.now_s += 86400;  // the next day
  f.analytics.daily_active(analytics::SignedIn::no);
  EXPECT_EQ(read_file(f.data / "active-day"), std::to_string(today + 1));

  // Forms of today's number that count as "sent today already", and ones that do not.
  for (const std::string& stored : {" " + std::to_string(today + 1) + "\n", "+" + std::to_string(today + 1)}) {
    // The clock stands at today + 1, so both texts name the current day once white space or a plus
    // sign is accepted, and nothing is sent.
    write_file(f.data / "active-day", stored);
    f.analytics.daily_active(analytics::SignedIn::no);
  }
  for (const std::string& stored : {std::to_string(today), std::string("soon"), std::string("")}) {
    // Written again before every call, because a sent event stores the current day and would
    // silence the next one. An earlier day, a word and an empty file each lead to a new event.
    write_file(f.data / "active-day", stored);
    f.analytics.daily_active(analytics::SignedIn::yes);
  }
  f.analytics.track("app_marker", nullptr);

  // Two events from the two days, none from the two accepted forms, three from the refused ones
  // and the marker make six. With the marker in sixth place, no other call can have sent anything
  // before it.
  auto got = f.server.wait_for(6);
  ASSERT_EQ(got.size(), 6u);
  for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(name_of(got[i]), "app_active");
  EXPECT_EQ(properties_of(got[0]), R"({"build":"release","os":"linux","signed_in":true,"v":"0.5.17"})");
  EXPECT_EQ(properties_of(got[1]), R"({"build":"release","os":"linux","signed_in":false,"v":"0.5.17"})");
  EXPECT_EQ(name_of(got[5]), "app_marker");
}

TEST(Analytics, UnreachableEndpointNeverReachesTheCaller) {
  TempDir data;
  // A network that never answers: the post hangs until the test lets it go. Every call to track returns
  // meanwhile.
  std::mutex mutex;
  std::condition_variable changed;
  bool posting = false, released = false;
  // The poster is replaced by a function that blocks, so the URL is not contacted. It captures the
  // locals by reference, so the Analytics object must be gone before they are, which the reset at
  // the end sees to.
  auto a = std::make_unique<analytics::Analytics>(
      data.path(), [] { return true; }, "https://127.0.0.1:9/insights/track",
      [&](const std::string&, const std::string&, const analytics::Headers&) -> klavora::Result<int> {
        // A unique_lock is needed because wait gives up the mutex while it blocks; the test can
        // then take it to look at the flags.
        std::unique_lock lock(mutex);
        posting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return klavora::fail("no answer");
      });
  a->track("app_launched", Json{{"i", 0}});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return posting; }));  // bounds a hang
  }
  // These calls start only once the first post is known to hang, so all 49 meet a busy sender and
  // must return without waiting for it.
  for (int i = 1; i < 50; ++i) a->track("app_launched", Json{{"i", i}});
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(released);  // all fifty returned while the first post still hung
    // The flag stays set, so any post made after this one returns its error at once instead of
    // blocking again.
    released = true;
  }
  changed.notify_all();
  a.reset();
}

TEST(AnalyticsEvent, CleanName) {
  struct Case {
    std::string in, out;
  };
  // Only lower-case letters, digits and underscores pass. Capitals are removed, not lowered, so
  // "App-Launched" loses A, the hyphen and L and becomes "ppaunched". Both bytes of é go as well,
  // and the result is cut to 64 characters.
  const Case cases[] = {
      {"app_launched", "app_launched"},
      {"App-Launched", "ppaunched"},
      {"APP LAUNCHED!", ""},
      {"app.recording_stopped 2", "apprecording_stopped2"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {"app_\xc3\xa9t\xc3\xa9", "app_t"},
  };
  for (const auto& c : cases) EXPECT_EQ(analytics::clean_name(c.in), c.out) << c.in;
}

TEST(AnalyticsEvent, EndpointAndHost) {
  EXPECT_EQ(analytics::endpoint_url("https://klavora.example/"), "https://klavora.example/insights/track");
  EXPECT_EQ(analytics::host_of("https://klavora.example/insights/track"), "klavora.example");
  EXPECT_EQ(analytics::host_of("http://127.0.0.1:8080/insights/track"), "127.0.0.1");
}

TEST(CurlPost, RefusesPlainHttpBeyondLoopback) {
  // Plain HTTP is accepted for loopback only, which the tests above depend on. Loopback does not
  // excuse another scheme: the ftp address below is refused too.
  auto r = analytics::curl_post("http://example.com/insights/track", "{}", {}, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing a non-HTTPS URL");
  EXPECT_FALSE(analytics::curl_post("ftp://127.0.0.1/x", "{}", {}, std::chrono::seconds(1)));
}

}  // namespace
