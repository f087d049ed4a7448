/*
 * Runs blocking HTTP exchanges on pooled libcurl easy handles. Transport::send checks the URL and
 * headers first, then borrows a handle, points its callbacks at an Exchange on its own stack,
 * performs the transfer and returns the handle before turning the outcome into a Response or an
 * Error. The Exchange collects the answer and also records why a callback stopped the transfer,
 * because libcurl's code alone can't tell those cases apart. The pool is the state that concurrent
 * sends share, and its mutex guards the idle list.
 */
#include "klavora/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "klavora/net/address_policy.h"

namespace klavora::net::http {
namespace {

// Header lines past either limit are dropped without failing the exchange.
constexpr std::size_t MAX_HEADER_COUNT = 200;
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::size_t MAX_IDLE_HANDLES = 4;
// Large bodies go out in large writes (libcurl's own default is 64 KiB).
constexpr long UPLOAD_BUFFER_BYTES = 2 * 1024 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool safe_header_text(std::string_view s) {
  // The explicit length keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Must run before other libcurl calls. Concurrent callers wait here until the first one has
// finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a libcurl URL handle. The handle may be null when allocation fails, which parse_checked
// tests before using it.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part) const {
    char* value = nullptr;
    // libcurl allocates the returned text, so it is copied and then released with curl_free.
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

struct Policy {
  bool loopback = false;
};

// Parses the URL once and applies the URL policy; the same parse is then handed to libcurl so what
// was checked is what gets connected to.
Result<Policy, Error> parse_checked(CurlUrl& parsed, std::string_view url) {
  if (!parsed.handle) return fail(Error{ErrorKind::other, "out of memory"});
  std::string text(url);
  // c_str() ends at the first NUL, so without this test only the front part of such a URL would be
  // parsed and checked.
  if (text.find('\0') != std::string::npos ||
      curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail(Error{ErrorKind::refused_url, "invalid URL"});
  }
  auto scheme = parsed.get(CURLUPART_SCHEME);
  auto host = parsed.get(CURLUPART_HOST);
  if (!scheme || !host) return fail(Error{ErrorKind::refused_url, "invalid URL"});
  std::string s = lower(*scheme);
  if (s != "https" && s != "http") {
    return fail(Error{ErrorKind::refused_url, "unsupported URL scheme \"" + s + "\""});
  }
  if (!is_allowed_address(s, *host)) {
    return fail(Error{ErrorKind::refused_url, "plain http is allowed only to loopback addresses"});
  }
  return Policy{is_loopback_host(*host)};
}

// Groups libcurl's codes into the kinds callers act on. Codes not listed become ErrorKind::other.
// send() consults this only after the flags in Exchange, which are more precise.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return ErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED: return ErrorKind::tls;
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_UPLOAD_FAILED: return ErrorKind::send;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return ErrorKind::receive;
    case CURLE_PARTIAL_FILE: return ErrorKind::cut_short;
    case CURLE_ABORTED_BY_CALLBACK: return ErrorKind::cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return ErrorKind::refused_url;
    default: return ErrorKind::other;
  }
}

// State of one exchange, reached from libcurl's callbacks.
std::uint64_t body_size(const Request& request) {
  // The streamed body wins when both are set, matching the choice on_read makes.
  return request.streamed_body ? request.streamed_body->size_bytes : request.body.size();
}

// Lives for one send() call. libcurl holds raw pointers to it, so it must outlast the transfer and
// must not move while that runs.
struct Exchange {
  const Request* request = nullptr;
  std::uint64_t read_offset = 0;
  Response response;
  std::size_t header_bytes = 0;
  bool cancelled = false;
  bool body_failed = false;

  static size_t on_read(char* out, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const Request& request = *self->request;
    std::size_t room = size * count;
    // Can't wrap: read_offset grows by no more than what is left, and on_seek refuses offsets
    // beyond the body size.
    std::uint64_t left = body_size(request) - self->read_offset;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    // Returning 0 tells libcurl the body is complete. An empty body gets here on the first call.
    if (n == 0) return 0;
    if (request.streamed_body) {
      auto got = request.streamed_body->read(self->read_offset, out, n);
      // Zero bytes would look like the end of the body, and a count above n would mean the reader
      // claims more than it was given room for. Both end the request as a failed body source.
      if (!got || *got == 0 || *got > n) {
        self->body_failed = true;
        return CURL_READFUNC_ABORT;
      }
      n = *got;
    } else {
      std::memcpy(out, request.body.data() + self->read_offset, n);
    }
    // The offset moves by what was really delivered: if 100 bytes are wanted and the reader gives
    // 30, the next call asks from 30 onwards.
    self->read_offset += n;
    return n;
  }

  // libcurl rewinds the body when it has to send the request again on a fresh connection (a reused
  // connection that the server had closed).
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<Exchange*>(user);
    // An offset equal to the body size is allowed; the next read then reports the end.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > body_size(*self->request)) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    self->read_offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    // Never negative, since the stored body is kept within max_body_bytes. With a bound of 10 and
    // 8 bytes stored, a piece of 5 adds 2 and sets body_cut, while a piece of exactly 2 fits and
    // is not a cut.
    std::size_t room = self->request->max_body_bytes - self->response.body.size();
    if (n > room) {
      self->response.body.append(data, room);
      self->response.body_cut = true;
      return 0;  // stops the transfer; the rest of the answer is never read
    }
    self->response.body.append(data, n);
    return n;
  }

  // Called by libcurl once per header line. It returns n on every path, even for ignored lines,
  // because any other count would abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line (an interim 1xx answer came first): start over.
      self->response.headers.clear();
      self->header_bytes = 0;
      return n;
    }
    auto colon = line.find(':');
    // The blank line that closes the header block has no colon and ends here.
    if (colon == std::string_view::npos) return n;
    // Counted before the limit test, so once the byte total is passed, later headers of the same
    // answer are dropped too, however short.
    self->header_bytes += line.size();
    if (self->response.headers.size() >= MAX_HEADER_COUNT || self->header_bytes > MAX_HEADER_BYTES) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names are stored in lower case; repeated headers stay as separate entries in order of
    // arrival.
    self->response.headers.push_back(Header{lower(line.substr(0, colon)), std::string(value)});
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
    auto* self = static_cast<Exchange*>(user);
    if (!self->request->progress) return 0;
    // libcurl reports a total of 0 while it doesn't know the size, so the request's own size
    // stands in.
    std::uint64_t total = upload_total > 0 ? static_cast<std::uint64_t>(upload_total) : body_size(*self->request);
    if (!self->request->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(upload_now, 0)), total)) {
      // A nonzero return makes libcurl give up; the flag lets send() report the caller's choice as
      // the cause.
      self->cancelled = true;
      return 1;
    }
    return 0;
  }
};

// Owns the header lines given to libcurl, which keeps only the pointer, so the list must outlive
// the transfer.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure the old list is still intact. Assigning the result straight to `list` would lose
    // it, leaving the destructor nothing to free.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const Header& h) { return equals_ci(h.name, name); });
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
  }
  // Reached only with a value outside the enum.
  return "GET";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equals_ci(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Result<void, Error> check_url(std::string_view url) {
  CurlUrl parsed;
  auto policy = parse_checked(parsed, url);
  if (!policy) return fail(policy.error());
  return {};
}

// Works on bytes, not characters: a space becomes %20 and "é" in UTF-8 becomes %C3%A9. An existing
// "%" is encoded as %25, so encoding twice changes the text again.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

// Idle easy handles keep their connections open for the next request of the same transport.
struct Transport::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Hands the caller sole use of a handle, the most recently returned one first. A new handle is
  // created outside the lock so other threads needn't wait for it; the result may be null.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // Beyond MAX_IDLE_HANDLES the handle is destroyed along with its connections. This limits what
  // is kept idle, not how many requests run at once.
  void give_back(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < MAX_IDLE_HANDLES) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

Transport::Transport(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
// Defaulted here because Pool is incomplete in the header, and unique_ptr needs the full type to
// destroy it. A moved-from Transport has no pool and must not send.
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

Result<Transport, Error> Transport::create() {
  global_init();
  auto pool = std::make_unique<Pool>();
  // Proves early that handles can be made, then becomes the pool's first idle handle.
  CURL* probe = curl_easy_init();
  if (!probe) return fail(Error{ErrorKind::other, "the HTTP client could not be created"});
  pool->idle.push_back(probe);
  return Transport(std::move(pool));
}

Result<Response, Error> Transport::send(const Request& request) const {
  CurlUrl parsed;
  auto policy = parse_checked(parsed, request.url);
  if (!policy) return fail(policy.error());

  HeaderList headers;
  for (const Header& h : request.headers) {
    // A colon in the name would shift where the name ends: "A:B" with value "c" would go out as
    // header "A" with value "B: c".
    if (h.name.empty() || !safe_header_text(h.name) || !safe_header_text(h.value) ||
        h.name.find(':') != std::string::npos) {
      return fail(Error{ErrorKind::bad_request, "a request header holds characters that can't be sent"});
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return fail(Error{ErrorKind::other, "out of memory"});
    }
  }
  // libcurl would otherwise wait for a "100 Continue" before large bodies, and label a body it
  // sends without a type as a form.
  if (!headers.add("Expect:")) return fail(Error{ErrorKind::other, "out of memory"});
  // A name with nothing after the colon tells libcurl to leave out its own header. A content type
  // supplied by the caller stands.
  if (!has_header(request, "content-type") && !headers.add("Content-Type:")) {
    return fail(Error{ErrorKind::other, "out of memory"});
  }

  if (request.streamed_body && !request.streamed_body->read) {
    return fail(Error{ErrorKind::bad_request, "a streamed body without a reader"});
  }

  // Every check that can refuse the request comes before this, so no early return has to give the
  // handle back.
  CURL* h = pool_->take();
  if (!h) return fail(Error{ErrorKind::other, "the HTTP client could not be created"});
  // Resets every option but keeps the open connections.
  curl_easy_reset(h);

  Exchange ex;
  ex.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // libcurl uses this parsed URL during the transfer, so `parsed` must stay alive until the handle
  // is reset.
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.handle);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no time-out to libcurl, so zero and negative values become 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.timeout.count())));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    // 2500 ms becomes 2 s and 400 ms becomes 1 s; a zero here would switch the stall check off.
    const std::int64_t stall_s = std::max<std::int64_t>(1, request.stall_timeout.count() / 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_s));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (policy->loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  if (request.progress) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  }

  const std::uint64_t size = body_size(request);
  // A POST with no bytes still takes the upload path, so it announces a length of 0. A GET or
  // DELETE joins it only when it has bytes to send.
  bool with_body =
      request.method == Method::post || request.method == Method::put || request.method == Method::patch || size > 0;
  if (with_body) {
    // Upload mode makes the request a PUT, which is why the other methods replace the verb below.
    // libcurl copies that string, so the temporary may go.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    if (size > UPLOAD_BUFFER_BYTES) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_BYTES);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Exchange::on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Exchange::on_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    if (request.method != Method::put) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
    }
  } else {
    // DELETE without a body runs as a GET with only the verb changed.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (request.method != Method::get) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
    }
  }

  // The callbacks run on this thread, before this call returns, so a slow progress callback or
  // body reader holds up the transfer itself.
  CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no status line arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Drop every pointer into this call's state before the handle goes back to the pool.
  curl_easy_reset(h);
  pool_->give_back(h);

  // on_write stops an over-long answer by failing the write. That is a successful exchange with a
  // shortened body; other write errors remain errors.
  if (code == CURLE_WRITE_ERROR && ex.response.body_cut) code = CURLE_OK;
  if (code != CURLE_OK) {
    Error error;
    // The flags come first because an aborted body read also yields CURLE_ABORTED_BY_CALLBACK,
    // which kind_of would report as cancelled.
    error.kind = ex.cancelled ? ErrorKind::cancelled : ex.body_failed ? ErrorKind::body_source : kind_of(code);
    // libcurl's detailed message is preferred, but the buffer can stay empty, so the general text
    // for the code is the fallback.
    error.text = ex.body_failed ? std::string("the request body could not be read")
                 : errbuf[0]    ? std::string(errbuf)
                                : std::string(curl_easy_strerror(code));
    if (status > 0 && status < 1000) error.status = static_cast<std::uint16_t>(status);
    return fail(std::move(error));
  }
  ex.response.status = static_cast<std::uint16_t>(status);
  // A member is not moved implicitly on return; without std::move the whole body would be copied.
  return std::move(ex.response);
}

Result<Response, Error> get(const Transport& transport, std::string url, std::size_t max_body_bytes,
                            std::chrono::milliseconds timeout) {
  Request request;
  request.method = Method::get;
  request.url = std::move(url);
  request.timeout = timeout;
  request.max_body_bytes = max_body_bytes;
  auto answer = transport.send(request);
  if (!answer) return answer;
  // send() treats a cut body as success, so it is turned into an error here, keeping the status. A
  // body of exactly max_body_bytes passes.
  if (answer->body_cut) {
    return fail(Error{ErrorKind::too_large, "the answer is larger than " + std::to_string(max_body_bytes) + " bytes",
                      answer->status});
  }
  return answer;
}

}  // namespace klavora::net::http
