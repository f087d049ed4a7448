// Account and listing calls: usage, viewing activity, referral claim, remote captures and brands.
#include "client_impl.h"

#include "klavora/base/json.h"

namespace klavora::upload {
namespace {

// Sends a GET and decodes the answer with `read`, whose result type also fixes the return type;
// the reader is only named inside decltype there, not run.
template <class Read>
auto get_record(const Client::Impl& client, std::string path, Read read, std::size_t bound = MAX_ANSWER_BYTES) {
  http::Request r = client.request(http::Method::get, std::move(path));
  r.max_body_bytes = bound;
  auto answered = client.call(r, Resend::never);
  using Value = typename decltype(read(wire::Json{}))::value_type;
  // The error is wrapped anew because the deduced return type must be the same on every path,
  // including the decoded one.
  if (!answered) return Result<Value, UploadError>(fail(answered.error()));
  return decode(*answered, read);
}

// The POST counterpart of get_record(): a body that can't be set ends the call before anything is
// sent.
template <class Read>
auto post_record(const Client::Impl& client, std::string path, const wire::Json& body, Read read) {
  using Value = typename decltype(read(wire::Json{}))::value_type;
  http::Request r = client.request(http::Method::post, std::move(path));
  // Stays in scope until call() has returned, so a request body that points into it remains valid.
  std::string storage;
  if (auto set = set_json_body(r, storage, body); !set) return Result<Value, UploadError>(fail(set.error()));
  auto answered = client.call(r, Resend::never);
  if (!answered) return Result<Value, UploadError>(fail(answered.error()));
  return decode(*answered, read);
}

}  // namespace

Result<Usage, UploadError> Client::me() const { return get_record(*impl_, "/v1/me", records::read_usage); }

// Reads through a POST, with the start time in the body as {"since": N}.
Result<std::vector<WatchSession>, UploadError> Client::activity(std::uint64_t since) const {
  wire::Json body = wire::Json::object();
  body["since"] = since;
  return post_record(*impl_, "/v1/me/activity", body, records::read_activity_body);
}

Result<bool, UploadError> Client::claim_referral(std::string_view claim) const {
  wire::Json body = wire::Json::object();
  body["claim"] = std::string(claim);
  return post_record(*impl_, "/v1/referrals/claim", body, records::read_claimed);
}

// A limit of 25 asks for "/v1/grabs?limit=25"; plain digits need no percent-encoding, and 0 is
// passed on unchanged.
Result<std::vector<RemoteGrab>, UploadError> Client::grabs(std::uint32_t limit) const {
  return get_record(*impl_, "/v1/grabs?limit=" + std::to_string(limit), records::read_grabs_body,
                    MAX_GRABS_ANSWER_BYTES);
}

Result<std::vector<Quib>, UploadError> Client::quibs() const {
  return get_record(*impl_, "/v1/quibs", records::read_quibs_body);
}

}  // namespace klavora::upload
