#pragma once
// Opening URLs and files with the user's default applications, and showing a file in the file manager.
// Nothing goes through a shell: GIO starts the handler with the URI as one argument. Main thread.
#include <filesystem>
#include <string>

#include "klavora/base/result.h"

namespace klavora::shell {

// Opens a URL with its default handler. The caller decides which URLs are allowed.
Result<void> open_url(const std::string& url);
// Opens a file or folder with its default application.
Result<void> open_path(const std::filesystem::path& path);
// Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems over D-Bus);
// without a file manager service, opens the folder that holds it. Fails when the path does not exist.
// The D-Bus answer is awaited on the main loop, so the fallback runs after this returns.
Result<void> reveal_path(const std::filesystem::path& path);

}  // namespace klavora::shell
