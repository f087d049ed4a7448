#pragma once
// The folder chooser: a modal GTK dialog that returns when the user answers. Main thread; the loop
// keeps running inside it.
#include <filesystem>
#include <optional>

namespace klavora::shell {

// Opens in `start` when given (else GTK's default place). A chosen local folder gives its path;
// cancel, closing the dialog or a non-local choice gives nothing.
std::optional<std::filesystem::path> choose_folder(const std::optional<std::filesystem::path>& start);

}  // namespace klavora::shell
