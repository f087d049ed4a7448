#pragma once
// The running program of the account tests, plus what the background sync needs: the notices shown,
// watched.json, wire forms of viewing sessions, and an end to every background loop before the
// program goes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "account/views_poll.h"

namespace klavora::synctest {

using accounttest::Credentials;
using json::Json;

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// A viewing session in the service's wire form.
struct Session {
  std::string grab = "g1";
  std::uint64_t started_at = 1000;
  std::uint32_t pct = 50;
  std::uint64_t updated_at = 2000;
  std::string title = "Roadmap walkthrough";
  std::optional<std::string> viewer = "Ana";
  std::optional<std::string> place;
  std::optional<std::string> quib;
  Json wire() const;
  std::string key() const { return grab + ":" + std::to_string(started_at); }
};

testing::Reply activity_reply(const std::vector<Session>& sessions);

class SyncApp : public accounttest::AccountApp {
 protected:
  SyncApp();
  ~SyncApp() override;

  // Polls now, with a short pause between notices.
  void poll();

  // The notices shown so far (each "hud" event), and the same since the last call.
  std::vector<Notice> notices();
  std::vector<Notice> new_notices();

  std::filesystem::path watched_file() const { return data_dir() / "watched.json"; }
  void write_watched(const std::string& text);
  // The file's text, or none when it does not exist.
  std::optional<std::string> watched_text() const;
  // The file as JSON (null when missing).
  Json watched_json() const;

  app::ViewsPollOptions fast;

 private:
  std::size_t seen_notices_ = 0;
};

}  // namespace klavora::synctest
