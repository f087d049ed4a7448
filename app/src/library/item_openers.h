#pragma once
// Commands that reach one capture, or the recordings folder, without changing the library: reveal,
// open, copy its path, copy its share link, open its share page, open the capture folder. Each sends
// one analytics event; none broadcasts. Files and links go to the shell's opener, never through a
// command shell.
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::app {
class App;
}

namespace klavora::app::library {

inline constexpr std::string_view kNotShared = "not shared yet";
inline constexpr std::string_view kNotAWebLink = "the share link is not a web address";

// The file manager shows the capture's file selected in its folder ("app_item_revealed").
Result<void> reveal_item(App& app, std::string_view id);
// The file opens in its default application; the popover hides ("app_item_opened").
Result<void> open_item(App& app, std::string_view id);
// The clipboard holds the file's path ("app_path_copied"); the file is not looked at.
Result<void> copy_item_path(App& app, std::string_view id);
// The clipboard holds the share link ("app_link_copied").
Result<void> copy_item_link(App& app, std::string_view id);
// The share page opens in the default browser; the popover hides ("app_share_page_opened").
Result<void> open_item_link(App& app, std::string_view id);
// The recordings folder (created when missing) opens; the popover hides ("app_capture_folder_opened").
Result<void> open_capture_folder(App& app);

}  // namespace klavora::app::library
