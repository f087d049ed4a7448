/*
 * Sets up the client and carries each request through credentials, transport and the answer rule.
 * create() checks the base URL and gathers everything in one Impl. Impl::exchange() sends a copy
 * of the request that bears the credentials and may send again after a 401, while answer() turns
 * the outcome into a 2xx response or an UploadError. Credentials can change between sends, so they
 * are read and replaced under credentials_mutex.
 */
#include <variant>

#include "client_impl.h"
#include "klavora/base/json.h"
#include "klavora/base/text.h"

namespace klavora::upload {
namespace {

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The answer's text as it may be shown and logged: valid UTF-8 (a bad byte becomes U+FFFD) and at
// most ERROR_TEXT_MAX_BYTES bytes.
std::string error_text(std::string_view body, bool body_cut) {
  // A character cut off at the end becomes U+FFFD and lies past the limit, so the cut drops it.
  std::string clean = text::to_valid_utf8(body.substr(0, ERROR_TEXT_MAX_BYTES + 4));
  // Replacing a bad byte makes the text grow from one byte to three, so a body within the limit
  // can still be too long once converted; hence the test on clean.size() as well.
  bool cut = body_cut || body.size() > ERROR_TEXT_MAX_BYTES + 4 || clean.size() > ERROR_TEXT_MAX_BYTES;
  if (cut) {
    clean = std::string(text::cut_utf8(clean, ERROR_TEXT_MAX_BYTES));
    clean += "\xE2\x80\xA6";  // …
  }
  return clean;
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because deleting it
// needs the full type.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client, UploadError> Client::create(std::string_view base_url, Auth auth, ClientOptions options) {
  auto transport = http::Transport::create();
  if (!transport) return fail(UploadError::Http{transport.error().text});
  std::string trimmed = trim_trailing_slashes(base_url);
  // The check uses the prefix that requests will have, so an unusable base URL fails here and not
  // at the first call.
  if (auto checked = http::check_url(trimmed + "/v1/"); !checked) {
    return fail(UploadError::Http{checked.error().text});
  }
  // The values follow Impl's field order. The refresh hook starts empty, so a 401 is final until
  // with_refresh() sets one.
  auto impl =
      std::unique_ptr<Impl>(new Impl{std::move(trimmed), options, std::move(*transport), {}, std::move(auth), {}});
  return Client(std::move(impl));
}

// Set the hook before threads share the client: exchange() reads it without a lock.
Client Client::with_refresh(RefreshHook hook) && {
  impl_->refresh = std::move(hook);
  return std::move(*this);
}

const std::string& Client::base_url() const { return impl_->base_url; }

http::Request Client::Impl::request(http::Method method, std::string path) const {
  http::Request r;
  r.method = method;
  r.url = base_url + path;
  r.timeout = options.request_timeout;
  r.max_body_bytes = MAX_ANSWER_BYTES;
  return r;
}

// Works on a copy, so a second send starts from the bare request and doesn't carry both the old
// and the new credentials.
http::Request Client::Impl::with_credentials(const http::Request& request) const {
  http::Request r = request;
  std::lock_guard lock(credentials_mutex);
  if (const auto* key = std::get_if<Auth::ClientKey>(&credentials.value)) {
    r.headers.push_back({"x-tessil-client", key->key});
  } else if (const auto* bearer = std::get_if<Auth::Bearer>(&credentials.value)) {
    r.headers.push_back({"Authorization", "Bearer " + bearer->token});
  }
  return r;
}

Result<http::Response, http::Error> Client::Impl::exchange(const http::Request& request, Resend resend) const {
  auto first = transport.send(with_credentials(request));
  if (resend == Resend::never || !first || first->status != 401 || !refresh) return first;
  // The hook runs with no lock held; threads that each get a 401 may call it at the same time.
  std::optional<Auth> fresh = refresh();
  if (!fresh) return first;
  {
    std::lock_guard lock(credentials_mutex);
    credentials = std::move(*fresh);
  }
  // This answer is final, even if it is another 401, so there is no loop.
  return transport.send(with_credentials(request));
}

Result<http::Response, UploadError> Client::Impl::call(const http::Request& request, Resend resend) const {
  return answer(exchange(request, resend), request.max_body_bytes);
}

Result<http::Response, UploadError> answer(Result<http::Response, http::Error> result, std::size_t bound) {
  if (!result) {
    const http::Error& e = result.error();
    // The status line had come but the body could not be read: the status stands with an empty text.
    if (e.status && (*e.status < 200 || *e.status > 299)) return fail(UploadError::Status{*e.status, ""});
    return fail(UploadError::Http{e.text});
  }
  http::Response& r = *result;
  if (r.status < 200 || r.status > 299) return fail(UploadError::Status{r.status, error_text(r.body, r.body_cut)});
  // A cut body is tolerable in an error text, but a cut 2xx record can't be decoded, so it becomes
  // a failure.
  if (r.body_cut) {
    return fail(UploadError::Http{"error decoding response body: the answer is longer than " + std::to_string(bound) +
                                  " bytes"});
  }
  return std::move(r);
}

// Keep storage alive and unchanged until the request has been sent, as the body is set from it. A
// failed dump leaves both untouched.
Result<void, UploadError> set_json_body(http::Request& request, std::string& storage, const wire::Json& body) {
  auto text = json::dump_compact(body);
  if (!text) return fail(UploadError::Http{"error building the request body: " + text.error()});
  storage = std::move(*text);
  request.body = storage;
  request.headers.push_back({"content-type", "application/json"});
  return {};
}

Result<std::string, UploadError> uploads_path(std::string_view grab) {
  if (!records::usable_id(grab)) return fail(UploadError::Message{"unusable grab id"});
  return "/v1/uploads/" + http::percent_encode(grab);
}

}  // namespace klavora::upload
