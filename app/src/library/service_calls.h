#pragma once
// What the library commands ask of the sharing service: giving a shared capture's page the title the
// user applied. Only the signed-in account's token is used for it; with the client key alone, without
// credentials, or when the sign-in cannot be renewed, the service is not asked at all.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/extensions.h"
#include "core/state/capture_item.h"
#include "klavora/base/result.h"

namespace klavora::app {
class App;
}

namespace klavora::app::library {

enum class ServiceRename { renamed, not_asked };

// Asks the service (the `service_url` setting) to show `title` on the share page of the capture with
// service id `grab`, with the account's token. Not asked without one. The error is the client's
// display text ("service returned 500: ..."). Blocks: run it off the main thread, with no lock held.
Result<ServiceRename> rename_on_service(App& app, std::string_view grab, std::string_view title);

// The capture's id on the service: the last "/"-separated segment of its share link once trailing
// "/" are trimmed; none without a share link or when that segment is empty.
std::optional<std::string> grab_id_of(const CaptureItem& item);

}  // namespace klavora::app::library
