#pragma once
// Building one analytics event: name and property cleaning and the exact request body.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"
#include "klavora/config/app_context.h"

namespace klavora::app::analytics {

// Version of the application module: the `v` property and the end of the User-Agent. Not the
// product version of the build-time configuration.
inline constexpr std::string_view kModuleVersion = config::kModuleVersion;
inline constexpr std::string_view kBuild = "release";
// The analytics site of this product (12 lower-case hexadecimal characters).
inline constexpr std::string_view kSiteId = "7c1e4a9b03d2";
inline constexpr std::string_view kPageTitle = "Klavora desktop";
inline constexpr std::string_view kPathname = "/desktop";
inline constexpr std::string_view kEventType = "custom_event";
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Klavora/0.5.17";
static_assert(kUserAgent.ends_with(kModuleVersion));

inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kMaxProperties = 16;
inline constexpr std::size_t kMaxKeyChars = 32;
inline constexpr std::size_t kMaxStringChars = 48;

// The analytics endpoint of a service origin: the origin (trailing "/" removed) + "/insights/track".
std::string endpoint_url(std::string_view service_origin);

// The host name of a URL: no scheme, user, port or path ("https://a.example:8443/x" gives "a.example").
std::string host_of(std::string_view url);

// Keeps only "a"-"z", "0"-"9" and "_", at most 64 of them; nothing is lower-cased.
std::string clean_name(std::string_view name);

// The first `max_chars` Unicode scalar values of a UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// The properties object that is sent: of an object, the first 16 entries in key (byte) order are
// looked at; strings are cut to 48 characters, booleans and numbers kept, anything else dropped; keys
// are cut to 32 characters (a later entry replaces an earlier one with the same cut key). Anything
// but an object gives no entries. Then `v` and `build` are set. Keys come out in byte order.
json::Json clean_properties(const json::Json& props);

// The compact request body, keys in byte order, with `properties` carried as compact JSON text.
// Fails only when a text cannot be encoded (invalid UTF-8).
Result<std::string> event_body(std::string_view cleaned_name, const json::Json& cleaned_props,
                               std::string_view hostname, const std::optional<std::string>& install_id);

}  // namespace klavora::app::analytics
