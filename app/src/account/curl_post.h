#pragma once
// The default analytics poster: one blocking POST over the program's HTTPS client
// (klavora/net/http.h).
//
// TLS peer and host are always verified, redirects are not followed, no signals are used (safe on
// any thread), and the whole request is bounded by `timeout`. Plain "http://" is refused except to
// a loopback host (local test servers).
#include <chrono>
#include <string>

#include "core/analytics.h"

namespace klavora::app::analytics {

Result<int> curl_post(const std::string& url, const std::string& body, const Headers& headers,
                      std::chrono::milliseconds timeout);

// A `Poster` that calls `curl_post` with `timeout`.
Poster make_curl_poster(std::chrono::milliseconds timeout = kRequestTimeout);

}  // namespace klavora::app::analytics
