#pragma once
#include <filesystem>
#include <optional>

namespace klavora::app {

// Installs the process-wide logger once: the filter from the environment, standard error (coloured
// unless NO_COLOR is set to a non-empty value) and, when a folder is given and usable, klavora.log
// appended in that folder (never coloured). Never fails: problems go to standard error.
void init_logging(const std::optional<std::filesystem::path>& log_dir);

}  // namespace klavora::app
