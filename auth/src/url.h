#pragma once
// Absolute URLs through libcurl's URL parser.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::auth {

class Url {
 public:
  // An absolute URL with a scheme; the error is the parser's message.
  static Result<Url> parse(const std::string& text);

  std::optional<std::string> scheme() const { return get(CURLUPART_SCHEME); }
  std::optional<std::string> host() const { return get(CURLUPART_HOST); }
  // The query as written (no "?", escapes kept); none when the URL has no query.
  std::optional<std::string> query() const { return get(CURLUPART_QUERY); }
  // The URL's text with an already encoded query appended as it is (after "&" when the URL has a
  // query of its own). Appended as text so the parser's normalising never touches our encoding.
  std::string text_with_query(const std::string& encoded) const;
  std::string text() const;

  // https, or http to a loopback host (the program's address policy, klavora/net/address_policy.h).
  bool is_https_or_loopback() const;

  CURLU* handle() const { return handle_.get(); }

 private:
  explicit Url(CURLU* handle) : handle_(handle, curl_url_cleanup) {}
  std::optional<std::string> get(CURLUPart part) const;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle_;
};

// `text` without its trailing "/" characters.
std::string without_trailing_slashes(std::string text);

}  // namespace klavora::auth
