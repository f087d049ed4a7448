#include "core/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/no_replace.h"
#include "klavora/config/deployment.h"

namespace klavora::app {
namespace {

using json::Json;

constexpr std::string_view kTarget = "klavora_desktop_lib::settings";
constexpr std::uint64_t kU32Max = 4294967295ULL;

constexpr std::array<std::string_view, 27> kKeys = {
    "service_url",
    "client_token",
    "auto_upload",
    "microphone_device_id",
    "camera_device_id",
    "camera_size",
    "camera_pos",
    "camera_shape",
    "keep_local_days",
    "launch_at_login",
    "show_countdown",
    "fps",
    "quality",
    "screenshot_points",
    "sounds",
    "open_after_upload",
    "upload_progress",
    "auto_update",
    "annotate_after_shot",
    "movies_dir",
    "pictures_dir",
    "shortcut_record",
    "shortcut_screenshot",
    "shortcut_pause",
    "onboarded",
    "notify_views",
    "share_usage",
};

bool is_settings_key(std::string_view key) {
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

std::string invalid(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

std::string not_utf8(std::string_view key) { return "`" + std::string(key) + "` is not valid UTF-8"; }

// Each reader leaves `out` alone when the key is missing (the default stays) or its value cannot be
// used (then the key and the reason are noted and reading goes on with the next key).
class Reader {
 public:
  struct Problem {
    std::string key;
    std::string error;
  };

  explicit Reader(const Json& obj) : obj_(obj) {}

  bool ok() const { return problems_.empty(); }
  // The keys whose value could not be used, in reading order; the first one's error.
  const std::vector<Problem>& problems() const { return problems_; }
  const std::string& error() const { return problems_.front().error; }
  // The settings keys the object does not hold, in reading order.
  const std::vector<std::string>& missing() const { return missing_; }

  void text(std::string_view key, std::string& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_string()) return set(key, invalid(key, "a string"));
    const auto& s = v->get_ref<const std::string&>();
    if (!json::is_valid_utf8(s)) return set(key, not_utf8(key));
    out = s;
  }

  void opt_text(std::string_view key, std::optional<std::string>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    if (!v->is_string()) return set(key, invalid(key, "a string or null"));
    const auto& s = v->get_ref<const std::string&>();
    if (!json::is_valid_utf8(s)) return set(key, not_utf8(key));
    out = s;
  }

  // A folder path. It must be valid UTF-8 here, so that it can always be written back.
  void opt_path(std::string_view key, std::optional<std::filesystem::path>& out) {
    std::optional<std::string> s;
    const std::size_t problems_before = problems_.size();
    const std::size_t missing_before = missing_.size();
    opt_text(key, s);
    if (problems_.size() != problems_before || missing_.size() != missing_before) return;
    if (s) out = std::filesystem::path(*s);
    else out.reset();
  }

  void boolean(std::string_view key, bool& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return set(key, invalid(key, "a boolean"));
    out = v->get<bool>();
  }

  void u32(std::string_view key, std::uint32_t& out) {
    const Json* v = find(key);
    if (!v) return;
    auto n = json::as_u64(*v, kU32Max);
    if (!n) return set(key, invalid(key, "an integer from 0 to 4294967295"));
    out = static_cast<std::uint32_t>(*n);
  }

  void opt_u32(std::string_view key, std::optional<std::uint32_t>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    auto n = json::as_u64(*v, kU32Max);
    if (!n) return set(key, invalid(key, "an integer from 0 to 4294967295 or null"));
    out = static_cast<std::uint32_t>(*n);
  }

  void camera_pos(std::string_view key, std::optional<CameraPos>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    if (!v->is_array() || v->size() != 2) return set(key, invalid(key, "an array of two numbers or null"));
    std::array<double, 2> xy{};
    for (size_t i = 0; i < 2; ++i) {
      const Json& e = (*v)[i];
      if (!e.is_number()) return set(key, invalid(key, "an array of two numbers or null"));
      xy[i] = e.get<double>();
      if (!std::isfinite(xy[i])) return set(key, invalid(key, "an array of two finite numbers or null"));
    }
    out = CameraPos{xy[0], xy[1]};
  }

 private:
  const Json* find(std::string_view key) {
    auto it = obj_.find(std::string(key));
    if (it == obj_.end()) {
      missing_.emplace_back(key);
      return nullptr;
    }
    return &*it;
  }
  void set(std::string_view key, std::string e) { problems_.push_back({std::string(key), std::move(e)}); }

  const Json& obj_;
  std::vector<Problem> problems_;
  std::vector<std::string> missing_;
};

// Reads every field of `s` that `r`'s object holds, in declared order.
void read_fields(Reader& r, Settings& s) {
  r.text("service_url", s.service_url);
  r.text("client_token", s.client_token);
  r.boolean("auto_upload", s.auto_upload);
  r.opt_text("microphone_device_id", s.microphone_device_id);
  r.opt_text("camera_device_id", s.camera_device_id);
  r.u32("camera_size", s.camera_size);
  r.camera_pos("camera_pos", s.camera_pos);
  r.text("camera_shape", s.camera_shape);
  r.opt_u32("keep_local_days", s.keep_local_days);
  r.boolean("launch_at_login", s.launch_at_login);
  r.boolean("show_countdown", s.show_countdown);
  r.u32("fps", s.fps);
  r.text("quality", s.quality);
  r.boolean("screenshot_points", s.screenshot_points);
  r.boolean("sounds", s.sounds);
  r.boolean("open_after_upload", s.open_after_upload);
  r.boolean("upload_progress", s.upload_progress);
  r.boolean("auto_update", s.auto_update);
  r.boolean("annotate_after_shot", s.annotate_after_shot);
  r.opt_path("movies_dir", s.movies_dir);
  r.opt_path("pictures_dir", s.pictures_dir);
  r.text("shortcut_record", s.shortcut_record);
  r.text("shortcut_screenshot", s.shortcut_screenshot);
  r.text("shortcut_pause", s.shortcut_pause);
  r.boolean("onboarded", s.onboarded);
  r.boolean("notify_views", s.notify_views);
  r.boolean("share_usage", s.share_usage);
}

// The bytes of settings.json as one JSON value. Keys of the top-level object that are not settings
// keys are dropped with their value while parsing (so an unknown key may even repeat); a settings key
// seen twice is listed in `twice` (the object keeps its last value).
struct ParsedFile {
  Json value;
  std::set<std::string> twice;
};

Result<ParsedFile> parse_file(std::string_view bytes) {
  ParsedFile out;
  std::set<std::string> seen;
  auto cb = [&](int depth, nlohmann::json::parse_event_t ev, Json& parsed) -> bool {
    if (ev != nlohmann::json::parse_event_t::key || depth != 1) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    if (!is_settings_key(key)) return false;
    if (!seen.insert(key).second) out.twice.insert(key);
    return true;
  };
  try {
    out.value = Json::parse(bytes.begin(), bytes.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return out;
}

Json opt_text_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_path_json(const std::optional<std::filesystem::path>& v) { return v ? Json(v->string()) : Json(nullptr); }

}  // namespace

std::string default_service_url() {
  std::string origin = config::deployment::kServiceOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool path_is_storable(const std::filesystem::path& path) { return json::is_valid_utf8(path.native()); }
std::string default_quality() { return "1080p"; }
std::string default_camera_shape() { return "circle"; }
std::string default_shortcut_record() { return "Control+Alt+R"; }
std::string default_shortcut_screenshot() { return "Control+Alt+S"; }
std::string default_shortcut_pause() { return "Control+Alt+P"; }

Json settings_to_json(const Settings& s) {
  Json o = Json::object();
  o["service_url"] = s.service_url;
  o["client_token"] = s.client_token;
  o["auto_upload"] = s.auto_upload;
  o["microphone_device_id"] = opt_text_json(s.microphone_device_id);
  o["camera_device_id"] = opt_text_json(s.camera_device_id);
  o["camera_size"] = s.camera_size;
  // Floats, so that 812 is written as 812.0. A position that is not finite would be written as null
  // elements and make the whole file unreadable: it is stored as no position (default placement).
  bool pos_usable = s.camera_pos && std::isfinite(s.camera_pos->x) && std::isfinite(s.camera_pos->y);
  o["camera_pos"] = pos_usable ? Json::array({Json(s.camera_pos->x), Json(s.camera_pos->y)}) : Json(nullptr);
  o["camera_shape"] = s.camera_shape;
  o["keep_local_days"] = s.keep_local_days ? Json(*s.keep_local_days) : Json(nullptr);
  o["launch_at_login"] = s.launch_at_login;
  o["show_countdown"] = s.show_countdown;
  o["fps"] = s.fps;
  o["quality"] = s.quality;
  o["screenshot_points"] = s.screenshot_points;
  o["sounds"] = s.sounds;
  o["open_after_upload"] = s.open_after_upload;
  o["upload_progress"] = s.upload_progress;
  o["auto_update"] = s.auto_update;
  o["annotate_after_shot"] = s.annotate_after_shot;
  o["movies_dir"] = opt_path_json(s.movies_dir);
  o["pictures_dir"] = opt_path_json(s.pictures_dir);
  o["shortcut_record"] = s.shortcut_record;
  o["shortcut_screenshot"] = s.shortcut_screenshot;
  o["shortcut_pause"] = s.shortcut_pause;
  o["onboarded"] = s.onboarded;
  o["notify_views"] = s.notify_views;
  o["share_usage"] = s.share_usage;
  return o;
}

Result<Settings> settings_from_json(const Json& value) {
  if (!value.is_object()) return fail("settings must be a JSON object");
  Settings s;
  Reader r(value);
  read_fields(r, s);
  if (!r.ok()) return fail(r.error());
  return s;
}

Result<Settings> parse_settings(std::string_view bytes) {
  auto parsed = parse_file(bytes);
  if (!parsed) return fail(parsed.error());
  if (!parsed->twice.empty()) return fail("duplicate key `" + *parsed->twice.begin() + "`");
  return settings_from_json(parsed->value);
}

Result<std::string> encode_settings_file(const Settings& settings) {
  return json::dump_pretty(settings_to_json(settings));
}

namespace {

// The record when the file is there but gives nothing: the defaults, without usage sharing.
Settings defaults_of_an_unusable_file(const std::string& error) {
  log::warn(kTarget, "settings file unusable; defaults used", {{"error", error}});
  Settings s;
  s.share_usage = false;
  return s;
}

}  // namespace

Settings load_settings(const std::filesystem::path& path) {
  auto bytes = files::read_all(path);
  if (!bytes) {
    if (files::is_not_found(bytes.error())) return Settings{};
    return defaults_of_an_unusable_file(bytes.error());
  }
  auto parsed = parse_file(*bytes);
  if (!parsed) return defaults_of_an_unusable_file(parsed.error());
  if (!parsed->value.is_object()) return defaults_of_an_unusable_file("settings must be a JSON object");

  // A key given twice is taken as not given: which of its values the user meant is unknown.
  for (const auto& key : parsed->twice) parsed->value.erase(key);
  Settings s;
  Reader r(parsed->value);
  read_fields(r, s);

  std::vector<Reader::Problem> unusable = r.problems();
  std::vector<std::string> missing;
  for (const auto& key : r.missing()) {
    if (parsed->twice.contains(key)) unusable.push_back({key, "`" + key + "` is given twice"});
    else missing.push_back(key);
  }
  const bool sharing_fell_back =
      std::find(missing.begin(), missing.end(), "share_usage") != missing.end() ||
      std::any_of(unusable.begin(), unusable.end(), [](const auto& p) { return p.key == "share_usage"; });
  // Usage sharing only ever comes from the user's own yes.
  if (sharing_fell_back) s.share_usage = false;

  const Json used = settings_to_json(s);
  for (const auto& problem : unusable) {
    auto value = json::dump_compact(used.at(problem.key));
    log::warn(kTarget, "settings value not usable; its default is used",
              {{"field", problem.key}, {"error", problem.error}, {"value", value ? *value : std::string("?")}});
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& key : missing) names += (names.empty() ? "" : ", ") + key;
    log::warn(kTarget, "settings values missing; their defaults are used",
              {{"fields", names}, {"share_usage", s.share_usage}});
  }
  return s;
}

namespace {

// True when a save would write over something that is not settings: the file cannot be read (other than
// missing) or holds bytes that do not read as settings. An empty file holds nothing to keep.
bool holds_unreadable_settings(const std::filesystem::path& path) {
  auto bytes = files::read_all(path);
  if (!bytes) return !files::is_not_found(bytes.error());
  return !bytes->empty() && !parse_settings(*bytes);
}

}  // namespace

Result<void> save_settings(const std::filesystem::path& path, const Settings& settings, bool quiet) {
  const auto level = quiet ? log::Level::debug : log::Level::warn;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  auto bytes = encode_settings_file(settings);
  if (!bytes) {
    log::write(kTarget, level, "could not encode settings", {{"error", bytes.error()}});
    return fail(bytes.error());
  }
  // A file that did not read whole gave defaults at start-up. It is moved aside instead of written over, so
  // that what it held (settings made by hand, or by a newer version) can still be had back.
  if (holds_unreadable_settings(path)) {
    auto moved = files::set_aside(path);
    if (!moved) {
      std::string error = "an unreadable settings.json could not be moved aside: " + moved.error();
      log::write(kTarget, level, "could not save settings", {{"error", error}});
      return fail(std::move(error));
    }
    log::warn(kTarget, "unreadable settings file set aside", {{"path", moved->string()}});
  }
  if (auto written = files::write_atomic(path, *bytes, 0600); !written) {
    log::write(kTarget, level, "could not save settings", {{"error", written.error()}});
    return written;
  }
  return ok();
}

}  // namespace klavora::app
