/*
 * Turns an event name and loose properties into the JSON text of one analytics request, using no
 * network, file or shared state. The name and the properties are cleaned separately, and
 * event_body applies no limits of its own, so both have to pass the cleaning steps first. The
 * endpoint address is also built here, and reduced to the bare host that the body carries.
 */
#include "core/analytics_event.h"

#include "klavora/base/json.h"

#include <algorithm>
#include <map>
#include <vector>

namespace klavora::app::analytics {

using json::Json;

std::string endpoint_url(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/insights/track";
}

std::string host_of(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    auto close = url.find(']');
    // Colons inside the brackets belong to the IPv6 address: "[::1]:8443" gives "[::1]".
    return std::string(url.substr(0, close == std::string_view::npos ? url.size() : close + 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

std::string clean_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The limit counts kept characters, not those read; "App Open-1" becomes "pppen1".
    if (out.size() == kMaxNameChars) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out.push_back(c);
  }
  return out;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char) {
      // Stops at the lead byte of the first character too many, so no character is split: "aéb"
      // cut to 2 keeps three bytes, "aé".
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

Json clean_properties(const Json& props) {
  std::map<std::string, Json> kept;  // byte order, like the keys that are sent
  if (props.is_object()) {
    std::vector<std::pair<const std::string*, const Json*>> entries;
    entries.reserve(props.size());
    for (auto it = props.begin(); it != props.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    // Cut before the types are looked at, so a dropped array or null still uses up one of the
    // places.
    if (entries.size() > kMaxProperties) entries.resize(kMaxProperties);
    for (const auto& [key, value_ptr] : entries) {
      const Json& value = *value_ptr;
      Json cleaned;
      if (value.is_string()) cleaned = cut_chars(value.get_ref<const std::string&>(), kMaxStringChars);
      else if (value.is_boolean() || value.is_number()) cleaned = value;
      else continue;
      kept[cut_chars(*key, kMaxKeyChars)] = std::move(cleaned);
    }
  }
  // Set last, so these two replace properties of the same name.
  kept["v"] = std::string(kModuleVersion);
  kept["build"] = std::string(kBuild);
  Json out = Json::object();
  for (auto& [k, v] : kept) out[k] = std::move(v);
  return out;
}

Result<std::string> event_body(std::string_view cleaned_name, const Json& cleaned_props, std::string_view hostname,
                               const std::optional<std::string>& install_id) {
  auto properties = json::dump_compact(cleaned_props);
  if (!properties) return fail(properties.error());
  Json event = Json::object();
  if (install_id) event["anonymous_id"] = *install_id;
  event["event_name"] = std::string(cleaned_name);
  event["hostname"] = std::string(hostname);
  event["page_title"] = std::string(kPageTitle);
  event["pathname"] = std::string(kPathname);
  // A JSON string, not a nested object: its quotes are escaped when the event is dumped.
  event["properties"] = std::move(*properties);
  event["site_id"] = std::string(kSiteId);
  event["type"] = std::string(kEventType);
  return json::dump_compact(event);
}

}  // namespace klavora::app::analytics
