#pragma once
// The two URI schemes of our pages: "app" serves the embedded front end, "asset" serves local files
// inside the asset scope.
#include <webkit2/webkit2.h>

#include "klavora/shell/gtk_app.h"

namespace klavora::shell {

void register_schemes(WebKitWebContext* context, const ShellConfig* config);

// "asset://localhost/%2Fhome%2Fa.png" -> "/home/a.png"; empty when the address is not of that form.
std::string asset_path_from_uri(const std::string& uri);

// Percent-decoding of a URI path; false for malformed escapes.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace klavora::shell
