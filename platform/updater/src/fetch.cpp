/*
 * Makes one GET request for the updater within the caller's time and size limits, and turns each
 * way it can fail into a sentence that starts with the caller's name for the thing. A body is
 * returned only from a status 200 answer that arrived whole.
 */
#include "klavora/updater/fetch.h"

#include "klavora/net/http.h"

namespace klavora::updater {

bool allowed_address(std::string_view url) { return static_cast<bool>(net::http::check_url(url)); }

Result<std::string> fetch(std::string_view url, const FetchLimits& limits, std::string_view what) {
  const std::string name(what);
  // The address is quoted up to 200 bytes, so a very long one can't flood the message.
  if (!allowed_address(url)) return fail(name + " must be an https address: " + std::string(url.substr(0, 200)));

  auto transport = net::http::Transport::create();
  if (!transport) return fail(name + " could not be requested: " + transport.error().text);
  net::http::Request request;
  request.method = net::http::Method::get;
  request.url = std::string(url);
  request.headers = {{"User-Agent", "Klavora-updater"}};
  request.timeout = limits.timeout;
  request.connect_timeout = limits.connect_timeout;
  request.stall_timeout = limits.stall_timeout;
  request.max_body_bytes = limits.max_bytes;
  auto answer = transport->send(request);
  if (!answer) {
    switch (answer.error().kind) {
      case net::http::ErrorKind::cut_short: return fail(name + " download was cut short");
      case net::http::ErrorKind::timeout: return fail(name + " took too long to arrive");
      default: return fail(name + " could not be fetched: " + answer.error().text);
    }
  }
  // Tested before the status, so an oversized answer is reported as too large whatever its status.
  if (answer->body_cut) return fail(name + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (answer->status >= 300 && answer->status < 400)
    return fail(name + " answered with a redirect, which is not followed");
  if (answer->status != 200) return fail(name + " answered " + std::to_string(answer->status));
  return std::move(answer->body);
}

}  // namespace klavora::updater
