#include "wiring/settings_startup.h"

#include <sys/stat.h>

#include <system_error>

#include "account/account_file.h"
#include "klavora/base/files.h"
#include "library/capture_index.h"

namespace klavora::app {
namespace {

std::filesystem::path without_trailing_separator(std::filesystem::path p) {
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// Creates the data folder (and missing parents); the folder itself is private to the user, as it
// holds account.json.
void create_data_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (data_dir.has_parent_path()) std::filesystem::create_directories(data_dir.parent_path(), ec);
  ::mkdir(data_dir.c_str(), 0700);
}

}  // namespace

void migrate_from_older_identifier(const std::filesystem::path& data_dir_in) {
  auto data_dir = without_trailing_separator(data_dir_in);
  // A folder that has held a library keeps it, also when its index was set aside as unreadable:
  // another program's older library must not come back in its place.
  if (library::held_an_index(data_dir / kCapturesFileName)) return;
  if (!data_dir.has_parent_path()) return;
  auto older = data_dir.parent_path() / kOlderIdentifier;
  for (const char* name : {kCapturesFileName, kBrandsFileName}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(older / name, ec)) continue;
    create_data_dir(data_dir);
    auto bytes = files::read_all(older / name);
    if (!bytes) continue;
    (void)files::write_atomic(data_dir / name, *bytes, 0600);
  }
}

StoredFiles load_stored_files(const std::filesystem::path& data_dir) {
  StoredFiles out;
  auto settings_path = data_dir / kSettingsFileName;
  auto settings_dir = settings_path.parent_path();
  out.brands = load_brands(data_dir / kBrandsFileName);
  out.settings = load_settings(settings_path);
  auto account_path = settings_dir / kAccountFileName;
  out.account = load_account(account_path);
  out.record_brand_id = choose_record_brand(read_record_brand_file(settings_dir / kRecordBrandFileName), out.brands);
  out.needs_signin = needs_signin_at_start(out.account, marker_state(account_path, kSessionEndedMarker));
  return out;
}

}  // namespace klavora::app
