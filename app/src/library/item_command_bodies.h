#pragma once
// The dispatcher's entries for the library's item commands: each takes its checked arguments, calls
// the command and answers null, the capture as JSON (the same keys as captures.json), or the error
// text unchanged.
#include "core/command_args.h"

namespace klavora::app {
class App;
}

namespace klavora::app::library {

Result<Json> delete_item_cmd(App& app, const Args& args);          // id
Result<Json> rename_item_cmd(App& app, const Args& args);          // id, name
Result<Json> move_item_cmd(App& app, const Args& args);            // id, brandId
Result<Json> use_suggested_title_cmd(App& app, const Args& args);  // id (blocking pool)
Result<Json> open_item_cmd(App& app, const Args& args);            // id
Result<Json> reveal_item_cmd(App& app, const Args& args);          // id
Result<Json> copy_item_path_cmd(App& app, const Args& args);       // id
Result<Json> copy_item_link_cmd(App& app, const Args& args);       // id
Result<Json> open_item_link_cmd(App& app, const Args& args);       // id
Result<Json> open_capture_folder_cmd(App& app, const Args& args);  // none

}  // namespace klavora::app::library
