// When the pages give up GL compositing: wherever GL would be drawn in software.
#include "gl_renderer.h"

#include <gtest/gtest.h>

using klavora::shell::GlEnvironment;
using klavora::shell::pages_without_compositing;

TEST(PageCompositing, OffWhereGlIsSoftware) {
  struct Case {
    const char* what;
    GlEnvironment env;
    // The expected answer: true where pages must go without compositing.
    bool plain;
  };
  // The braces fill `env` in field order, the last one being the list of render node drivers. One
  // driver other than vgem is enough for compositing: {"vgem", "amdgpu"} gives false, {"vgem"}
  // alone true. In "forced on" the override "always" wins over both the software request "1" and
  // the empty driver list.
  const Case cases[] = {
      {"no render node (Xvfb, a VM without a GPU)", {}, true},
      {"a GPU's render node", {std::nullopt, std::nullopt, std::nullopt, {"i915"}}, false},
      {"only vgem, which has no GPU behind it", {std::nullopt, std::nullopt, std::nullopt, {"vgem"}}, true},
      {"vgem beside a GPU", {std::nullopt, std::nullopt, std::nullopt, {"vgem", "amdgpu"}}, false},
      {"Mesa told to draw in software", {"1", std::nullopt, std::nullopt, {"i915"}}, true},
      {"LIBGL_ALWAYS_SOFTWARE=0 asks for nothing", {"0", std::nullopt, std::nullopt, {"i915"}}, false},
      {"llvmpipe chosen by name", {std::nullopt, "llvmpipe", std::nullopt, {"i915"}}, true},
      {"a hardware gallium driver chosen by name", {std::nullopt, "radeonsi", std::nullopt, {"amdgpu"}}, false},
      {"forced off", {std::nullopt, std::nullopt, "never", {"i915"}}, true},
      {"forced on", {"1", std::nullopt, "always", {}}, false},
      {"an unknown override decides as usual", {std::nullopt, std::nullopt, "sometimes", {}}, true},
  };
  // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(pages_without_compositing(c.env), c.plain) << c.what;
}
