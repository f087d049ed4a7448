#pragma once
// Saving an annotated screenshot: the PNG from the annotate view either replaces the capture's own
// file (the library, the thumbnail and a shared link's upload follow) or becomes a new capture beside
// it, "<name> (annotated).png", "<name> (annotated) 2.png", ... The bytes written are exactly the ones
// received, and only once they have decoded as a PNG within the limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"
#include "klavora/shell/png_image.h"

namespace klavora::app {
class App;
}

namespace klavora::app::annotator {

// At most 64 MiB and 100 million pixels.
inline constexpr shell::PngLimits kAnnotationLimits{};

// The name of the `n`-th annotated copy of a file with this stem (n counts from 1):
// "{stem} (annotated).png", then "{stem} (annotated) {n}.png". An empty stem counts as "Screenshot";
// the stem is cut (on a character boundary) when the name would pass the 255-byte limit.
std::string annotated_copy_name(std::string_view stem, std::uint64_t n);

// Checks in this order: "unknown capture", "only screenshots can be annotated", "nothing to save", then
// the image loader's text (not a PNG, too large, not decoded). Nothing is written before all of them
// pass.
//
// Over the original (`as_copy` false): the file is replaced atomically (a failed write leaves the old
// picture whole), its thumbnail is deleted, the item takes the new size, dimensions and no thumbnail, a
// new thumbnail is made in the background, and a capture with a link is queued for upload again (the
// user's own, announced) when automatic upload is on. Answers the item as the library holds it then.
//
// As a copy: the copy is written under the first free annotated name in the capture's folder, claimed
// without ever replacing an entry, and becomes a new image capture (new id, the source's brand, no
// link) at the front of the library, with a thumbnail made in the background and an automatic upload
// when that is on. Answers the new item. Errors: "capture has no folder" or the file system's text.
Result<CaptureItem> save_annotation(App& app, std::string_view id, const std::string& png, bool as_copy);

}  // namespace klavora::app::annotator
