/*
 * Supplies the sync tests with scripted session answers, polls run on demand and readers for what
 * a poll leaves behind. notices() rebuilds its list from the shell's recorded events on each call,
 * while new_notices() moves a position forward through that list, so each notice is handed out
 * once. The watched.json helpers go to the file itself and keep no copy, so a test sees exactly
 * what the program last wrote.
 */
#include "sync_fixture.h"

#include "core/background_loop.h"
#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::synctest {

Json Session::wire() const {
  Json j{{"grabId", grab}, {"title", title}, {"watchedPct", pct}, {"startedAt", started_at}, {"updatedAt", updated_at}};
  // Missing values are sent as explicit nulls, so the keys are there in every session.
  j["quibName"] = quib ? Json(*quib) : Json(nullptr);
  j["viewerName"] = viewer ? Json(*viewer) : Json(nullptr);
  j["place"] = place ? Json(*place) : Json(nullptr);
  return j;
}

testing::Reply activity_reply(const std::vector<Session>& sessions) {
  Json list = Json::array();
  for (const auto& s : sessions) list.push_back(s.wire());
  return testing::Reply::json(Json{{"sessions", list}}.dump());
}

SyncApp::SyncApp() { fast.notice_gap = std::chrono::milliseconds(5); }

SyncApp::~SyncApp() {
  // Loops reach the program through `app`: end them before it goes.
  state().background_loops.stop();
}

void SyncApp::poll() { app::watched_poll_once(app, fast); }

std::vector<Notice> SyncApp::notices() {
  auto lock = shell.lock();
  std::vector<Notice> out;
  for (const auto& e : shell.emitted)
    if (e.event == "hud") out.push_back({e.payload["title"].get<std::string>(), e.payload["body"].get<std::string>()});
  return out;
}

std::vector<Notice> SyncApp::new_notices() {
  auto all = notices();
  // Relies on the list only growing: the position must never lie past its end.
  std::vector<Notice> out(all.begin() + static_cast<std::ptrdiff_t>(seen_notices_), all.end());
  seen_notices_ = all.size();
  return out;
}

void SyncApp::write_watched(const std::string& text) { testing::write_file(watched_file(), text); }

std::optional<std::string> SyncApp::watched_text() const {
  if (!std::filesystem::exists(watched_file())) return std::nullopt;
  return testing::read_file(watched_file());
}

Json SyncApp::watched_json() const {
  auto text = watched_text();
  if (!text) return nullptr;
  return Json::parse(*text);
}

}  // namespace klavora::synctest
