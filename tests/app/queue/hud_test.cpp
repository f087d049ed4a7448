// The notice window: generations, the window and its place, the "hud" event, the hider, and the
// command pair get_hud / hide_hud.
#include "wiring/dispatch.h"
#include "klavora/base/json.h"
#include "queue_fixture.h"
#include "windows/hud.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::queue_test;

namespace {
// These tests do not start the upload worker, so the notices they look at come from their own
// show_hud_msg calls.
class HudTest : public QueueFixture {
 protected:
  // An empty optional equals neither true nor false, so a check against false needs a real answer
  // of "hidden", not just no answer.
  std::optional<bool> visible() { return shell.window_visible("hud"); }
  Json command(const char* name) {
    const CommandSpec* spec = find_command(name);
    EXPECT_TRUE(spec && spec->body) << name;
    // Runs the body with an empty argument object, skipping the check_args step, and unwraps the
    // result at once, so it suits commands that need no arguments and are expected to succeed.
    return *spec->body(*application, Args(Json::object()));
  }
};
}  // namespace

TEST_F(HudTest, NoticesCountUpAndShowOneBorderlessCardAtTheBottomRight) {
  EXPECT_EQ(command("get_hud"), Json(nullptr)) << "nothing shown since start";
  // The 60-second duration keeps the hiders of both notices from hiding the card while the checks
  // below run.
  show_hud_msg(*application, "Uploaded", "Link copied to your clipboard", std::nullopt, HudProgress::off, 60'000);
  show_hud_msg(*application, "Upload failed", "network error", "v1", HudProgress::on, 60'000);

  auto lock = shell.lock();
  ASSERT_EQ(shell.created, std::vector<std::string>{"hud"}) << "one window, reused";
  const auto& w = shell.windows.at("hud");
  EXPECT_EQ(w.options.url, "index.html#hud");
  EXPECT_EQ(w.options.title, "Klavora");
  EXPECT_EQ(w.options.width, 380);
  EXPECT_EQ(w.options.height, 74);
  EXPECT_FALSE(w.options.decorations);
  EXPECT_FALSE(w.options.resizable);
  EXPECT_FALSE(w.options.accept_focus);
  EXPECT_FALSE(w.options.focused);
  EXPECT_TRUE(w.options.always_on_top);
  EXPECT_TRUE(w.options.transparent);
  EXPECT_TRUE(w.visible);
  // 1280 x 800 work area: 18 points in from the right and bottom edges.
  EXPECT_EQ(w.frame.x, 1280 - 380 - 18);
  // In numbers the card's top left corner is at 882, 708 and its bottom right corner at 1262, 782.
  EXPECT_EQ(w.frame.y, 800 - 74 - 18);
  std::vector<Json> sent;
  for (const auto& e : shell.emitted)
    if (e.event == "hud") sent.push_back(e.payload);
  // The direct reads of the shell's fields end here. The payloads in sent are copies, so the
  // checks below need no lock.
  lock.unlock();

  ASSERT_EQ(sent.size(), 2u);
  // Comparing the compact text also pins the key order and the explicit null for a notice without
  // a capture.
  EXPECT_EQ(
      *json::dump_compact(sent[0]),
      R"({"title":"Uploaded","body":"Link copied to your clipboard","item_id":null,"generation":1,"progress":false})");
  EXPECT_EQ(sent[1]["generation"], 2);
  EXPECT_EQ(sent[1]["item_id"], "v1");
  EXPECT_EQ(sent[1]["progress"], true);
  EXPECT_EQ(command("get_hud"), sent[1]);

  EXPECT_EQ(command("hide_hud"), Json(nullptr));
  EXPECT_EQ(visible(), false);
  EXPECT_TRUE(shell.closed.empty()) << "the hidden card keeps its page, listening for the next notice";
  EXPECT_EQ(command("get_hud"), sent[1]) << "hiding keeps the notice";

  // The next notice shows the same card again.
  show_hud_msg(*application, "Uploaded", "", std::nullopt, HudProgress::off, 60'000);
  EXPECT_EQ(visible(), true);
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(HudTest, OnlyTheNewestNoticesHiderHidesTheCard) {
  show_hud_msg(*application, "first", "", std::nullopt, HudProgress::off, 50);
  show_hud_msg(*application, "second", "", std::nullopt, HudProgress::off, 60'000);
  // Ten times the first notice's 50 ms, so its hider has had time to wake and leave the card
  // alone, while the second notice's 60 seconds are far from over.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(visible(), true) << "the first notice's hider found a newer generation";

  // No notice follows this one, so its hider finds its own generation still current and hides the
  // card after 100 ms.
  show_hud_msg(*application, "third", "", std::nullopt, HudProgress::off, 100);
  EXPECT_TRUE(eventually([&] { return visible() == false; })) << "hidden";
  EXPECT_EQ(current_hud(*application)->title, "third");
}

TEST_F(HudTest, AWindowThatCannotBeBuiltIsLoggedAndTriedAgainNextTime) {
  {
    auto lock = shell.lock();
    shell.refuse_windows.insert("hud");
  }
  show_hud_msg(*application, "Signed out", "Sign in again to keep sharing.", std::nullopt, HudProgress::off, 100);
  EXPECT_EQ(logs.find("hud window failed").size(), 1u);
  EXPECT_TRUE(hud_events().empty()) << "no event without a window";
  EXPECT_EQ(current_hud(*application)->generation, 1u) << "the notice is stored all the same";
  {
    auto lock = shell.lock();
    shell.refuse_windows.clear();
  }
  show_hud_msg(*application, "again", "", std::nullopt, HudProgress::off, 100);
  EXPECT_EQ(hud_events().size(), 1u);
  // The refused notice used up generation 1 although no event carried it, so the first event to go
  // out has number 2.
  EXPECT_EQ(hud_events()[0].payload["generation"], 2);
}

TEST_F(HudTest, WithoutAPrimaryMonitorNothingShowsAndTheNoticeStaysStored) {
  {
    auto lock = shell.lock();
    shell.work_area_rect = shell::Rect{};  // what the shell answers when no monitor is the primary one
  }
  show_hud_msg(*application, "Screenshot saved", "Path copied", std::nullopt, HudProgress::off, 100);
  const auto warned = logs.find(log::Level::warn, "hud needs a monitor");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "no primary monitor");
  EXPECT_FALSE(shell.has_window("hud")) << "no window is built";
  EXPECT_TRUE(hud_events().empty()) << "no event is sent";
  EXPECT_EQ(command("get_hud")["title"], "Screenshot saved");
  EXPECT_EQ(command("get_hud")["generation"], 1);
}

// No fixture is needed, since the position depends on nothing but the work area passed in.
TEST(HudPlace, ANarrowWorkAreaKeepsTheCardInside) {
  // The area's own origin counts: x is 702 and y is 658, not 602 and 608 as for an area at 0, 0.
  EXPECT_EQ(hud_position({100, 50, 1000, 700}).x, 100 + 1000 - 380 - 18);
  EXPECT_EQ(hud_position({100, 50, 1000, 700}).y, 50 + 700 - 74 - 18);
  // Without a lower bound this would be 300 - 380 - 18 = -98, and y below 60 - 74 - 18 = -32. Both
  // stop at the area's own corner instead.
  EXPECT_EQ(hud_position({0, 0, 300, 60}).x, 0);
  EXPECT_EQ(hud_position({0, 0, 300, 60}).y, 0);
}
