#pragma once
// A scriptable HTTP server on 127.0.0.1 (ephemeral port) standing in for the sharing service, the
// sign-in server or any other outside HTTP peer in tests.
//
// Every request is recorded (method, raw target, headers, body). Answers are scripted per route:
// a method plus a path pattern (an ECMAScript regular expression matched against the whole raw path,
// percent-encoding kept, query left out). The route added last wins; a route can be limited to a
// number of answers, after which older routes answer again. A request that no route matches gets
// 404 "no scripted route".
//
// A route answers with a fixed Reply, a Responder (a function of the recorded request), or Drop, which
// reads part of the request body and then closes the connection without answering.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klavora::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as sent: raw path and query
  std::string path;                                          // raw path, without the query
  std::string query;                                         // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // empty when the fake was told not to keep bodies
  std::uint64_t body_bytes = 0;                              // bytes of body received
  bool dropped = false;                                      // the fake closed the connection instead of answering

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // A query parameter, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (cut short when the fake stops).
  std::chrono::milliseconds delay{0};
  // Announces the whole body's length but sends only this many bytes, then closes the connection.
  std::optional<std::size_t> cut_body_at;

  static Reply json(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
  }
  Reply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
};

// Close the connection after this many bytes of the request body have arrived, without answering.
struct Drop {
  std::uint64_t after_body_bytes = 0;
};

using Responder = std::function<Reply(const RecordedRequest&)>;

enum class Scheme {
  http,
  // TLS with a certificate the fake makes for itself (127.0.0.1 and localhost), signed by nobody a
  // client trusts.
  https_self_signed,
};

enum class Bodies { keep, count_only };

class FakeService {
 public:
  explicit FakeService(Scheme scheme = Scheme::http);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;

  // `times`: how many requests the route answers; none for every one.
  void on(std::string method, std::string path_pattern, Reply reply, std::optional<unsigned> times = {});
  void on(std::string method, std::string path_pattern, Responder responder, std::optional<unsigned> times = {});
  void on(std::string method, std::string path_pattern, Drop drop, std::optional<unsigned> times = {});
  // Forgets every route.
  void clear_routes();

  // Keep request bodies (default) or only count their bytes (large uploads in benchmarks).
  void set_bodies(Bodies bodies);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path_pattern) const;
  std::size_t count(std::string_view method, std::string_view path_pattern) const;
  void clear_requests();
  // Polls until at least `n` requests match, or the deadline passes; whether they did.
  bool wait_for(std::size_t n, std::string_view method, std::string_view path_pattern,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace klavora::testing
