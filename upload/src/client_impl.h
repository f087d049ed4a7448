#pragma once
// What the client's calls share: the base URL, the transport, the credentials and the refresh hook,
// the request builder and the answer rule.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/upload/client.h"
#include "klavora/net/http.h"
#include "records_read.h"
#include "wire.h"

namespace klavora::upload {

namespace http = net::http;

inline constexpr std::string_view LOG_TARGET = "klavora_upload";

// Whether a 401 answer may be refreshed and sent once more.
enum class Resend { never, after_refresh };

struct Client::Impl {
  std::string base_url;
  ClientOptions options;
  http::Transport transport;
  mutable std::mutex credentials_mutex;
  // Replaced only after a refresh; the client is otherwise read-only for its callers.
  mutable Auth credentials;
  RefreshHook refresh;

  // A request to base_url + path ("/v1/..."), with the client's time-out and answer bound.
  http::Request request(http::Method method, std::string path) const;

  // Sends the request with the current credentials; with Resend::after_refresh, a 401 is followed by
  // one call of the refresh hook and, when it gives new credentials, one more send with them.
  Result<http::Response, http::Error> exchange(const http::Request& request, Resend resend) const;

  // exchange() plus the answer rule: only a 2xx answer comes back as a value.
  Result<http::Response, UploadError> call(const http::Request& request, Resend resend) const;

 private:
  http::Request with_credentials(const http::Request& request) const;
};

// The answer rule applied to an exchange's result; `bound` is the request's answer bound.
Result<http::Response, UploadError> answer(Result<http::Response, http::Error> result,
                                           std::size_t bound = MAX_ANSWER_BYTES);

// A 2xx answer's body decoded by a record reader; a failure is UploadError::Http.
template <class Read>
auto decode(const http::Response& response, Read read)
    -> Result<typename decltype(read(wire::Json{}))::value_type, UploadError> {
  auto parsed = wire::parse(response.body);
  if (!parsed) return fail(UploadError::Http{"error decoding response body: " + parsed.error()});
  auto value = read(*parsed);
  if (!value) return fail(UploadError::Http{"error decoding response body: " + value.error()});
  return std::move(*value);
}

// A JSON request body in compact form, with its content type.
Result<void, UploadError> set_json_body(http::Request& request, std::string& storage, const wire::Json& body);

// "/v1/uploads/" + the encoded grab id, or a refusal when the id can't stand as a path segment.
Result<std::string, UploadError> uploads_path(std::string_view grab);

}  // namespace klavora::upload
