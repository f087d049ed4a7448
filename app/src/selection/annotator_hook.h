#pragma once
// What happens to a new screenshot after it was added to the library: the annotator opens on it when
// the `annotate_after_shot` setting is on. An extension point chosen in the composition root; until
// the annotator is part of the build, the null hook only logs the request.
#include <memory>

#include "library/capture_item.h"

namespace klavora::app {

class App;

class AnnotatorHook {
 public:
  virtual ~AnnotatorHook() = default;
  virtual void after_screenshot(const CaptureItem& item) = 0;
};

// Logs "annotator not available yet" (with `id`) when the setting asks for the annotator.
std::unique_ptr<AnnotatorHook> make_null_annotator_hook(App& app);

}  // namespace klavora::app
