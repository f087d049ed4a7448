/*
 * Runs a scripted HTTP or HTTPS server on a free loopback port, so that a test can decide what its
 * client receives. Library worker threads pass each request to State::handle, which picks a route,
 * reads the body, records the request and then answers, delays, cuts the body short or drops the
 * connection. The test's thread adds routes and reads records meanwhile, so both lists sit behind
 * one mutex. Routes are best added before the client calls, since a request without a match gets a
 * 404. Destruction wakes delayed answers before it joins the server thread.
 */
#include "klavora/testing/fake_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace klavora::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are: "%zz" and a trailing "%4" come out unchanged. "a%20b" gives
// hi = 2 and lo = 0, so 2 * 16 + 0 = 32, a space. A '+' is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Gives -1 for other address families, such as Unix sockets, which equals no real port, so the
// search in drop_connection passes over them.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Finds this process's socket of the connection 127.0.0.1:<server_port> <- <peer_port> and resets it:
// the peer sees the connection end in the middle of whatever it was sending.
void drop_connection(int server_port, int peer_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", where strtol converts nothing, and the descriptor of this directory
    // listing itself.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // When the client lives in the same process, its end of the connection is in this list too,
    // with the two ports swapped. Comparing local with server_port and peer with peer_port picks
    // the server's end only.
    if (port_of(local) != server_port) continue;
    // The listening socket has the right local port but no peer, so getpeername fails and it is
    // left alone.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (port_of(peer) != peer_port) continue;
    linger hard{1, 0};  // the later close() sends a reset
    setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // Only shut down, not closed: the HTTP library owns the descriptor and closes it later.
    // Closing it here would free the number for reuse, and the library's close could then hit
    // another file.
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

// Owns both OpenSSL objects. Either may still be null when make_self_signed throws halfway, which
// the two free functions accept.
struct Certificate {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A P-256 key and a certificate for 127.0.0.1 / localhost that signs itself.
void make_self_signed(Certificate& out) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  if (!out.key || !out.cert) throw std::runtime_error("could not make a key for the fake service");
  // X.509 versions count from zero, so 2 means version 3, the one that allows the extension added
  // below.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), 1);
  // Valid from an hour ago until 24 hours from now, so a small clock difference does not make it
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs; the subject must be
  // filled in before this copy.
  X509_set_issuer_name(out.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, out.cert, out.cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!san) throw std::runtime_error("could not make a certificate for the fake service");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_add_ext(out.cert, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all fields set above; a later change would
  // make it invalid.
  if (X509_sign(out.cert, out.key, EVP_sha256()) == 0) throw std::runtime_error("could not sign the certificate");
}

struct Route {
  std::string method;
  std::regex pattern;
  std::variant<Reply, Responder, Drop> action;
  // Uses left; without a value the route has no limit, and at 0 it is passed over but stays in the
  // list.
  std::optional<unsigned> remaining;
};

// The pattern has to match the whole path, not a part: "/a" does not match "/a/b". The query
// string is not part of the path.
bool matches(const RecordedRequest& r, std::string_view method, const std::regex& pattern) {
  return r.method == method && std::regex_match(r.path, pattern);
}

}  // namespace

// Only the name asked for is lowered here, as State::handle stores header names in lower case.
// With repeated headers the first one wins; header_count tells how many there were.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::string key = lower(name);
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; }));
}

// Returns the first match, decoded. For "a=1&b", "b" gives an empty string because it has no '=',
// while "c" gives no value at all.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// `mutex` guards routes, records and bodies; `stop_mutex` guards only `stopping`. The scheme,
// server and port are set before the server thread starts and are only read afterwards, so they
// need no lock.
struct FakeService::State {
  Scheme scheme = Scheme::http;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> records;
  Bodies bodies = Bodies::keep;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  void add_route(std::string method, std::string pattern, std::variant<Reply, Responder, Drop> action,
                 std::optional<unsigned> times) {
    std::lock_guard lock(mutex);
    routes.push_back(Route{std::move(method), std::regex(pattern), std::move(action), times});
  }

  // Searches from the newest route back, so a later one overrides an earlier one until it is used
  // up. With an unlimited route A and then a route B for 2 uses, requests one and two get B and
  // the third gets A. It returns a copy, so the action runs without the lock and clear_routes
  // cannot pull it away.
  std::optional<std::variant<Reply, Responder, Drop>> pick(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method != method || !std::regex_match(path, it->pattern)) continue;
      if (it->remaining) {
        if (*it->remaining == 0) continue;
        --*it->remaining;
      }
      return it->action;
    }
    return std::nullopt;
  }

  void record(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    records.push_back(r);
  }

  // Waits, but returns early when the fake stops.
  void pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(stop_mutex);
    // The predicate covers a stop that came before the wait began: the call then returns at once
    // instead of missing the notification.
    stop_cv.wait_for(lock, wait, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    auto question = req.target.find('?');
    rec.path = req.target.substr(0, question);
    rec.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      std::string key = lower(name);
      // cpp-httplib adds the peer's and its own address as pseudo headers.
      if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
      rec.headers.emplace_back(std::move(key), value);
    }
    bool keep;
    {
      std::lock_guard lock(mutex);
      keep = bodies == Bodies::keep;
    }

    // Picked before the body is read, because a Drop decides how much of it is read. A limited
    // route is therefore used up even if the body never arrives in full.
    auto action = pick(rec.method, rec.path);
    const Drop* drop = action ? std::get_if<Drop>(&*action) : nullptr;
    std::uint64_t limit = drop ? drop->after_body_bytes : UINT64_MAX;

    // Takes at most `limit` bytes and returns false once they are reached, which stops the reader.
    // With a limit of 10 and two chunks of 8, it takes 8, then min(8, 10 - 8) = 2, and stops.
    // Bytes are counted even when the body itself is not kept.
    auto take = [&](const char* data, std::size_t length) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, limit - rec.body_bytes));
      if (keep) rec.body.append(data, n);
      rec.body_bytes += n;
      return rec.body_bytes < limit;
    };
    if (!(drop && limit == 0)) {
      if (reader) {
        (*reader)([&](const char* data, std::size_t length) { return take(data, length); });
      } else {
        take(req.body.data(), req.body.size());
      }
    }

    if (drop) {
      rec.dropped = true;
      // Recorded before the connection goes, so a client that has seen the failure finds its
      // request in the records.
      record(rec);
      drop_connection(port, req.remote_port);
      return;
    }
    // Recorded before the answer and its delay: a test can wait for the request while the reply is
    // still held back, and a responder finds it among the records.
    record(rec);

    Reply reply;
    if (!action) {
      reply = Reply::text(404, "no scripted route for " + rec.method + " " + rec.path);
    } else if (const auto* fixed = std::get_if<Reply>(&*action)) {
      reply = *fixed;
    } else {
      // No lock is held here, so a responder may itself add routes or read the records. It runs on
      // a server worker thread, not on the test's.
      reply = std::get<Responder>(*action)(rec);
    }
    if (reply.delay.count() > 0) pause(reply.delay);

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.cut_body_at && *reply.cut_body_at < reply.body.size()) {
      // The provider runs after this function has returned and `reply` is gone, so it shares
      // ownership of the body.
      auto body = std::make_shared<std::string>(reply.body);
      std::size_t cut = *reply.cut_body_at;
      // The full size is announced but only `cut` bytes are sent. For a body of 10 cut at 4, the
      // first call writes min(10, 4 - 0) = 4 bytes, and the next, at offset 4, fails and ends the
      // connection.
      res.set_content_provider(body->size(), reply.content_type,
                               [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // ends the connection mid-body
                                 sink.write(body->data() + offset, std::min(length, cut - offset));
                                 return true;
                               });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  }
};

FakeService::FakeService(Scheme scheme) : state_(std::make_unique<State>()) {
  // A peer that hangs up must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // The handlers and the server thread keep this plain pointer; it stays valid because State lives
  // on the heap until the destructor has joined the thread.
  State* s = state_.get();
  s->scheme = scheme;
  if (scheme == Scheme::https_self_signed) {
    Certificate certificate;
    make_self_signed(certificate);
    s->server = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
  } else {
    s->server = std::make_unique<httplib::Server>();
  }
  if (!s->server->is_valid()) throw std::runtime_error("the fake service could not be set up");
  // A worker stays with its connection while it is open, also during a scripted delay, so this
  // bounds how many connections are served at once.
  s->server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  s->server->set_keep_alive_max_count(1000);
  s->server->set_keep_alive_timeout(2);
  // Answers go out at once instead of waiting on the peer's delayed acknowledgement.
  s->server->set_tcp_nodelay(true);

  auto plain = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res, nullptr); };
  // These methods get the body piece by piece, which lets a Drop stop in the middle of an upload.
  // The plain handlers find the body already in the request.
  auto streamed = [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    s->handle(req, res, &reader);
  };
  s->server->Get(".*", plain);
  s->server->Delete(".*", plain);
  s->server->Options(".*", plain);
  s->server->Post(".*", streamed);
  s->server->Put(".*", streamed);
  s->server->Patch(".*", streamed);

  s->port = s->server->bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("the fake service could not bind a port");
  s->thread = std::thread([s] { s->server->listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Returning only once the server runs means a test can connect at once, and a destructor called
  // right after has a running server to stop.
  while (!s->server->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the fake service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeService::~FakeService() {
  {
    // The flag is set under the lock and the waiters are woken before stop(): the join below waits
    // for running handlers, which could otherwise sleep out their whole delay.
    std::lock_guard lock(state_->stop_mutex);
    state_->stopping = true;
  }
  state_->stop_cv.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t FakeService::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string FakeService::base_url() const {
  return std::string(state_->scheme == Scheme::http ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

// A `times` of nullopt means no limit. A pattern that is not a valid regular expression throws
// here, not when a request arrives.
void FakeService::on(std::string method, std::string path_pattern, Reply reply, std::optional<unsigned> times) {
  state_->add_route(std::move(method), std::move(path_pattern), std::move(reply), times);
}

void FakeService::on(std::string method, std::string path_pattern, Responder responder, std::optional<unsigned> times) {
  state_->add_route(std::move(method), std::move(path_pattern), std::move(responder), times);
}

void FakeService::on(std::string method, std::string path_pattern, Drop drop, std::optional<unsigned> times) {
  state_->add_route(std::move(method), std::move(path_pattern), drop, times);
}

void FakeService::clear_routes() {
  std::lock_guard lock(state_->mutex);
  state_->routes.clear();
}

// Read once per request before its body, so a request already being read keeps the earlier
// setting.
void FakeService::set_bodies(Bodies bodies) {
  std::lock_guard lock(state_->mutex);
  state_->bodies = bodies;
}

// Returns a copy, so the caller can go through it while further requests are being recorded.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path_pattern) const {
  std::regex pattern{std::string(path_pattern)};
  std::vector<RecordedRequest> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->records) {
    if (matches(r, method, pattern)) out.push_back(r);
  }
  return out;
}

std::size_t FakeService::count(std::string_view method, std::string_view path_pattern) const {
  std::regex pattern{std::string(path_pattern)};
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->records.begin(), state_->records.end(),
                                                [&](const auto& r) { return matches(r, method, pattern); }));
}

void FakeService::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

// Counts all matching records since the last clear_requests, not just new ones. It counts before
// it looks at the clock, so even a zero deadline gets one check, and n = 0 succeeds at once.
bool FakeService::wait_for(std::size_t n, std::string_view method, std::string_view path_pattern,
                           std::chrono::milliseconds deadline) const {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (count(method, path_pattern) >= n) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace klavora::testing
