#include "klavora/updater/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>

#include "klavora/net/address_policy.h"
#include "klavora/net/http.h"

namespace klavora::updater {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts parts;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) parts.scheme = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) parts.host = host;
  curl_free(scheme);
  curl_free(host);
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  return parts;
}

struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_big = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_big = true;
    return 0;  // stops the transfer
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

bool allowed_address(std::string_view url) { return static_cast<bool>(net::http::check_url(url)); }

Result<std::string> fetch(std::string_view url, const FetchLimits& limits, std::string_view what) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string name(what);
  auto parts = split_url(url);
  if (!parts || !allowed_address(url))
    return fail(name + " must be an https address: " + std::string(url.substr(0, 200)));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(name + " could not be requested: libcurl did not start");
  std::string address(url);
  Sink sink;
  sink.max_bytes = limits.max_bytes;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, parts->scheme == "https" ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall_timeout.count() / 1000)));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Klavora-updater");
  if (net::is_loopback_host(parts->host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(name + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (rc == CURLE_PARTIAL_FILE) return fail(name + " download was cut short");
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail(name + " took too long to arrive");
  if (rc != CURLE_OK) return fail(name + " could not be fetched: " + (error[0] ? error : curl_easy_strerror(rc)));
  if (status >= 300 && status < 400) return fail(name + " answered with a redirect, which is not followed");
  if (status != 200) return fail(name + " answered " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace klavora::updater
