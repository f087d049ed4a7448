#pragma once
// Where the teleprompter window stood last: kept in prompter.json (prompter/prompter_doc.h) and,
// while the program runs, in PrompterState (prompter_state.h).
#include <array>

namespace klavora::app::prompter {

// [x, y, width, height] in logical points: the window's outer top-left corner and its inner size.
using Frame = std::array<double, 4>;

}  // namespace klavora::app::prompter
