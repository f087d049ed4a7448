/*
 * Plays both outside parties of a sign-in: the browser that calls the loopback callback and the
 * issuer that hands out tokens. A test starts a SignInRun, waits for the authorize URL its opener
 * receives, takes port and parameters from it, gives the nonce to the FakeIssuer and sends the
 * callback request; only then does it collect the result. The opener passes the URL from the
 * sign-in thread to the test through a promise, and the issuer's handler shares the nonce with the
 * test under a mutex. The encoding helpers serve to build requests and read them back.
 */
#include "browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <thread>

namespace klavora::testing {

// Names are compared exactly, including case, and the first match wins.
std::optional<std::string> RawAnswer::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool connect_and_close(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<RawAnswer> send_raw(std::uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  // After 30 s of silence recv fails, the loop ends, and whatever has arrived by then is parsed.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the test
  // process.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  RawAnswer answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t head_end = answer.raw.find("\r\n\r\n");
  // With no blank line the whole text counts as head and the body stays empty.
  std::string head = answer.raw.substr(0, head_end);
  if (head_end != std::string::npos) answer.body = answer.raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  answer.status_line = head.substr(0, line_end);
  while (line_end != std::string::npos) {
    std::size_t next = head.find("\r\n", line_end + 2);
    // For "HTTP/1.1 200 OK\r\nA: b\r\n" line_end is 15 and next is 21, so 21 - 15 - 2 = 4
    // characters from position 17 give "A: b".
    std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    line_end = next;
  }
  return answer;
}

std::optional<RawAnswer> browser_get(std::uint16_t port, const std::string& target) {
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n");
}

// "a%2Fb+c" becomes "a/b c"; a % without two hex digits after it is kept as it is.
std::string form_decode_component(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      // Splitting comes before decoding, so an encoded & or = stays inside its value. Only the
      // first = separates: "a=b=c" gives "b=c", and a piece without one gets an empty value.
      pairs.emplace_back(form_decode_component(piece.substr(0, eq)),
                         eq == std::string::npos ? "" : form_decode_component(piece.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return pairs;
}

std::string query_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  // A visible marker instead of an empty string, so a failed comparison names the absent key.
  return "<missing " + key + ">";
}

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::uint16_t AuthorizeUrl::callback_port() const {
  std::string redirect = value("redirect_uri");
  const std::string prefix = "http://127.0.0.1:";
  // An absent redirect_uri also ends here, because value() then returns the missing marker.
  if (!redirect.starts_with(prefix)) throw std::runtime_error("redirect_uri is not on 127.0.0.1: " + redirect);
  // stoi stops at the first non-digit: "43121/callback" gives 43121.
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
}

AuthorizeUrl parse_authorize_url(const std::string& url) {
  AuthorizeUrl parsed;
  parsed.text = url;
  std::size_t q = url.find('?');
  parsed.before_query = url.substr(0, q);
  if (q != std::string::npos) parsed.pairs = query_pairs(url.substr(q + 1));
  return parsed;
}

// Unpadded. "M" is 77: the upper six bits give 19, "T"; the two left over are shifted up to 16,
// "Q", so the result is "TQ".
std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 63]);
  return out;
}

std::string make_id_token(const std::string& claims_json) {
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims_json) + ".c2lnbmF0dXJl";
}

std::string sha256_base64url(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The explicit length keeps zero bytes of the digest; 32 bytes become 43 characters.
  return base64url(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

SignInRun::SignInRun(auth::Config config, std::chrono::milliseconds timeout, std::optional<std::string> provider,
                     auth::ForceLogin force, std::chrono::milliseconds opener_delay)
    : url_future_(url_promise_.get_future()) {
  // The opener holds this and fulfils url_promise_, so the object must outlive the run. A promise
  // takes one value, so a second call would throw at set_value, after being counted.
  auth::Opener opener = [this, opener_delay,
                         calls = opener_calls_](const std::string& url) -> Result<void, auth::AuthError> {
    ++*calls;
    std::this_thread::sleep_for(opener_delay);
    url_promise_.set_value(url);
    return {};
  };
  // launch::async starts the run at once; a deferred one would not begin while url() waits for its
  // opener.
  result_ = std::async(std::launch::async,
                       [config = std::move(config), provider = std::move(provider), force, opener = std::move(opener),
                        timeout] { return auth::sign_in(config, provider, force, opener, timeout); });
}

SignInRun::~SignInRun() {
  // Once result() has taken the value the future is no longer valid, and there is nothing left to
  // wait for.
  if (result_.valid()) result_.wait();
}

const AuthorizeUrl& SignInRun::url() {
  if (!url_) {
    if (url_future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("the opener was never called");
    }
    // A future can be read only once, so the parsed URL is kept for later calls.
    url_ = parse_authorize_url(url_future_.get());
  }
  return *url_;
}

Result<auth::Tokens, auth::AuthError> SignInRun::result() {
  if (!done_) {
    if (result_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("sign_in never returned");
    }
    done_ = result_.get();
  }
  return *done_;
}

int SignInRun::opener_calls() const { return *opener_calls_; }

FakeIssuer::FakeIssuer(Scheme scheme, std::string base_path) : service(scheme), base_path_(std::move(base_path)) {}

void FakeIssuer::set_nonce(const std::string& nonce) {
  std::lock_guard lock(shared_->mutex);
  shared_->nonce = nonce;
}

void FakeIssuer::answer_with(std::function<Reply(const std::string& nonce)> build) {
  // Trailing slashes go, so "/oauth/" is served at "/oauth/token".
  std::string path = base_path_;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The handler owns a share of the nonce state because service, declared first, is destroyed
  // after shared_. The nonce is read per request, so the answer can be registered before it is
  // known.
  service.on("POST", path + "/token", [shared = shared_, build = std::move(build)](const RecordedRequest&) {
    std::string nonce;
    {
      std::lock_guard lock(shared->mutex);
      nonce = shared->nonce;
    }
    // Runs outside the lock, so build may call set_nonce without a deadlock.
    return build(nonce);
  });
}

void FakeIssuer::answer_ok() {
  answer_with([](const std::string& nonce) {
    // The nonce goes into the JSON unescaped, so it must not contain quotes or backslashes.
    std::string claims =
        R"({"iss":"x","sub":"user-42","email":"ada@example.com","name":"Ada","nonce":")" + nonce + R"("})";
    return Reply::json(R"({"access_token":"at-secret-1","token_type":"Bearer","refresh_token":"rt-secret-1",)"
                       R"("id_token":")" +
                       make_id_token(claims) + R"(","expires_in":1800})");
  });
}

std::vector<RecordedRequest> FakeIssuer::token_requests() const { return service.requests("POST", ".*/token"); }

}  // namespace klavora::testing
