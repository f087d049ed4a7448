#pragma once
// Fetching the update feed and the package: one GET, whole answer in memory, nothing else.
//  - https with the peer and host verified; plain http only to a loopback host (tests);
//  - redirects are never followed (a 3xx answer is an error), so no other scheme or host is reached;
//  - the answer is refused as soon as it grows past `max_bytes`, and a short answer (fewer bytes than it
//    announced) is an error;
//  - the exchange has a total time limit, a connect limit and a stall limit;
//  - nothing is logged here.
// This is the one place the updater touches the network, through the program's one HTTPS client
// (klavora/net/http.h) and its address policy.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::updater {

struct FetchLimits {
  std::size_t max_bytes = 1 << 20;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // Abort when fewer than 1 KiB arrive in this long.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
};

// Whether an address may be fetched: the program's address policy (klavora/net/address_policy.h),
// "https://host/..." or "http://" to 127.0.0.0/8, ::1 or localhost.
bool allowed_address(std::string_view url);

// The answer's body when the status is 200; `what` names the thing in error texts ("the update feed").
Result<std::string> fetch(std::string_view url, const FetchLimits& limits, std::string_view what);

}  // namespace klavora::updater
