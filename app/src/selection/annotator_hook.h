#pragma once
// What happens to a new screenshot after it was added to the library: the annotator opens on it when
// the `annotate_after_shot` setting is on. An extension point chosen in the composition root (the
// program's own is annotator::make_page_annotator_hook); tests pass their own.
#include "library/capture_item.h"

namespace klavora::app {

class AnnotatorHook {
 public:
  virtual ~AnnotatorHook() = default;
  virtual void after_screenshot(const CaptureItem& item) = 0;
};

}  // namespace klavora::app
