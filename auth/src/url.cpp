/*
 * Wraps libcurl's URL handle: parse creates it, the Url owns it, and the getters copy each part
 * out into a std::string.
 */
#include "url.h"

#include "klavora/net/address_policy.h"

namespace klavora::auth {

Result<Url> Url::parse(const std::string& text) {
  CURLU* handle = curl_url();
  if (!handle) return fail("out of memory");
  // Takes ownership before the checks below, so their early returns free the handle.
  Url url(handle);
  // c_str() would end at the NUL, and only the part before it would be parsed.
  if (text.find('\0') != std::string::npos) return fail("the URL holds a NUL byte");
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return fail(std::string(curl_url_strerror(rc)));
  return url;
}

std::optional<std::string> Url::get(CURLUPart part) const {
  char* value = nullptr;
  if (curl_url_get(handle_.get(), part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string Url::text_with_query(const std::string& encoded) const {
  CURLU* copy = curl_url_dup(handle_.get());
  if (!copy) return text();
  Url without_fragment(copy);
  auto fragment = get(CURLUPART_FRAGMENT);
  // A null value clears the part. The fragment has to come last, so it is taken off the copy and
  // put back after the query.
  curl_url_set(copy, CURLUPART_FRAGMENT, nullptr, 0);
  auto current = query();
  std::string out = without_fragment.text();
  out += current ? (current->empty() ? "" : "&") : "?";
  out += encoded;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::text() const { return get(CURLUPART_URL).value_or(std::string()); }

bool Url::is_https_or_loopback() const { return net::is_allowed_address(scheme().value_or(""), host().value_or("")); }

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace klavora::auth
