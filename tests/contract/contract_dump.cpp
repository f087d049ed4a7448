// Writes the backend's half of its contract with the web front end, as JSON: every command of the
// dispatcher's table with its parameters, a sample of every event payload the backend sends, and a
// full StateView. The front end's tests (web/src/bridge/contract.test.ts) check the bridge's command
// list and the TypeScript records against this file, so a command or key added on one side only
// fails the tests. The build runs this program; its one argument is the file to write.
//
// The samples come from the real code: the snapshot of a filled-in AppState, and the events that
// the notice, teleprompter and camera code send through a recording shell. Every optional part of
// the snapshot is filled at least once, so nested records are checked too.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "account/tokens.h"
#include "core/app.h"
#include "core/command_args.h"
#include "wiring/device_commands.h"
#include "wiring/dispatch.h"
#include "core/ops.h"
#include "wiring/snapshot.h"
#include "recording/recording_status.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/json.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"
#include "windows/hud.h"
#include "windows/prompter_keys.h"

using namespace klavora;
using json::Json;

namespace {

// Events whose only sender needs the sharing service to run; their payload, as that sender sends it.
const std::map<std::string, Json> kEventsWithoutLocalSender = {
    {"heartbeat", Json(nullptr)},  // account/heartbeat.cpp, after each hourly round
};

const char* type_name(app::ArgType type) {
  switch (type) {
    case app::ArgType::text: return "text";
    case app::ArgType::path: return "path";
    case app::ArgType::boolean: return "bool";
    case app::ArgType::u32: return "u32";
    case app::ArgType::bytes: return "bytes";
    case app::ArgType::any: return "any";
    case app::ArgType::region: return "region";
    case app::ArgType::settings: return "settings";
  }
  return "unknown";
}

const char* runs_name(app::Runs runs) {
  switch (runs) {
    case app::Runs::sync: return "sync";
    case app::Runs::task: return "task";
    case app::Runs::blocking: return "blocking";
  }
  return "unknown";
}

Json command_table() {
  Json commands = Json::array();
  for (const auto& spec : app::command_table()) {
    Json params = Json::array();
    for (const auto& p : spec.params)
      params.push_back({{"key", p.key}, {"type", type_name(p.type)}, {"optional", p.optional}});
    commands.push_back({{"name", std::string(spec.name)},
                        {"runs", runs_name(spec.runs)},
                        {"params", std::move(params)},
                        {"available", app::built(spec)}});
  }
  return commands;
}

// An AppState in which every optional part of the snapshot has a value somewhere.
void fill(app::AppState& s, const std::filesystem::path& dir) {
  const std::uint64_t now = app::now_ms();
  s.data_dir = dir;
  s.settings_path = dir / "settings.json";
  s.captures_path = dir / "captures.json";
  s.thumbs_dir = dir / "thumbs";

  app::CaptureItem video;
  video.id = "v19a0c3d2e10";
  video.kind = app::CaptureKind::video;
  video.path = dir / "Recording.mp4";
  video.file_name = "Recording.mp4";
  video.created_at_ms = now - 60'000;
  video.duration_secs = 12.5;
  video.bytes = 3'145'728;
  video.width = 1920;
  video.height = 1080;
  video.share_url = "https://klavora.example/b/v19a0c3d2e10";
  video.expires_at_ms = now + 86'400'000;
  video.brand_id = "personal";
  video.uploaded_at_ms = now - 30'000;
  video.thumb = dir / "thumbs/v19a0c3d2e10.jpg";
  video.title_suggestion = "Quarterly plan walkthrough";
  app::CaptureItem shot;
  shot.id = "i19a0c3d2e11";
  shot.kind = app::CaptureKind::image;
  shot.path = dir / "Screenshot.png";
  shot.file_name = "Screenshot.png";
  shot.created_at_ms = now - 120'000;
  shot.bytes = 412'000;
  shot.width = 1440;
  shot.height = 900;
  s.items.set({video, shot});

  s.brands.set({app::Brand{"personal", "Personal", "#EC008C", true}, app::Brand{"work", "Work", "#1F6FEB", false}});
  s.record_brand_id.set("personal");

  app::Tokens tokens;
  tokens.access_token = "sample-access";
  tokens.sub = "user-7";
  tokens.email = "ada@example.com";
  tokens.name = "Ada";
  tokens.expires_at_ms = now + 3'600'000;
  s.tokens.set(tokens);
  s.account_plan.set("pro");

  upload::RemoteGrab full, bare;
  full.id = "g1";
  full.kind = "video";
  full.title = "Demo";
  full.file_name = "Demo.mp4";
  full.bytes = 1'000'000;
  full.width = 1280;
  full.height = 720;
  full.duration_secs = 42.0;
  full.created_at = now - 86'400'000;
  full.expires_at = now + 86'400'000;
  full.share_url = "https://klavora.example/b/g1";
  full.poster_url = "https://klavora.example/p/g1.jpg";
  bare.id = "g2";
  bare.kind = "image";
  bare.title = "Notes";
  bare.file_name = "Notes.png";
  bare.created_at = now - 2 * 86'400'000;
  bare.share_url = "https://klavora.example/b/g2";
  s.remote.set({full, bare});

  s.upload_status.set({{"i19a0c3d2e11", app::UploadUploading{1000, 412'000}},
                       {"q1", app::UploadQueued{now + 5'000}},
                       {"q2", app::UploadQueued{}},
                       {"f1", app::UploadFailed{"service returned 500: down", now + 60'000}},
                       {"f2", app::UploadFailed{"the file is no longer on this computer", std::nullopt}}});
  {
    std::lock_guard lock(s.queue->mutex);
    app::queue::Entry e;
    e.id = "q2";
    s.queue->queue.enqueue(e);
  }
  s.signing_in = true;
  s.needs_signin = true;
}

shell::WindowOptions window(const char* label) {
  shell::WindowOptions options;
  options.label = label;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: klavora_contract_dump <file to write>\n";
    return 2;
  }
  testing::TempDir dir;
  shell::FakeShell shell;
  auto context = config::build_app_context();
  if (!context) {
    std::cerr << "no app context: " << context.error() << "\n";
    return 1;
  }
  app::App application{shell, *context};
  auto owned = std::make_unique<app::AppState>();
  owned->backend = std::make_unique<capture::testing::ScriptedBackend>();
  app::AppState& state = *owned;
  fill(state, dir.path());
  application.register_state(std::move(owned));

  // The senders, each run once through the recording shell.
  app::state_changed(application);
  app::send_recording_status(application);
  app::show_hud_msg(application, "Uploading", "", std::string("i19a0c3d2e11"), app::HudProgress::on, 60'000);
  app::show_hud_msg(application, "Screenshot saved", "Path copied to your clipboard", std::nullopt,
                    app::HudProgress::off, 60'000);
  app::stop_hud_hiders(application);
  (void)shell.create_window(window("prompter"));
  for (const auto& key : app::prompter::keys()) app::prompter::dispatch(application, key.action);
  (void)shell.create_window(window("camera"));
  state.camera_on = true;
  auto switched = app::set_input_device_command(application, app::Args(Json{{"kind", "camera"}, {"id", "cam-1"}}));
  if (!switched) {
    std::cerr << "set_input_device failed: " << switched.error() << "\n";
    return 1;
  }

  Json events = Json::object();
  for (const auto& e : shell.emitted) {
    Json& samples = events[e.event];
    if (samples.is_null()) samples = Json::array();
    if (std::find(samples.begin(), samples.end(), e.payload) == samples.end()) samples.push_back(e.payload);
  }
  for (const auto& [name, payload] : kEventsWithoutLocalSender) events[name] = Json::array({payload});

  Json contract = {
      {"commands", command_table()},
      {"events", events},
      {"state_view", events["state"].at(0)},
  };
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << contract.dump(2) << "\n";
  out.close();
  if (!out) {
    std::cerr << "could not write " << argv[1] << "\n";
    return 1;
  }
  // Leave the way the program does, without running static destructors under background threads. No
  // destructor runs then, the temporary folder's neither: it goes first.
  std::error_code removal;
  std::filesystem::remove_all(dir.path(), removal);
  std::fflush(nullptr);
  _exit(0);
}
