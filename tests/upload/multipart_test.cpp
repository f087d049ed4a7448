// The multipart upload against the fake service: part sizes and bodies, the complete request, the
// abandon after failures, refresh-and-resend after a 401, and ids from the service.
#include <nlohmann/json.hpp>

#include "upload_fixture.h"

#include "klavora/base/json.h"

namespace klavora::upload::test {
namespace {

using testing::Drop;
using testing::RecordedRequest;
using testing::Reply;
using testing::UploadScript;

constexpr std::uint64_t MiB = 1024 * 1024;

// A regular expression for the path of a part request with any upload id. An escaped id such as
// ..%2Fme matches too, because it holds no plain slash.
const char* const kParts = "/v1/uploads/[^/]+/parts/[0-9]+";

// proposed is the part size the service names in its open answer, and nullopt leaves it out. parts
// lists the expected sizes in sending order and must add up to file_bytes.
struct PartCase {
  const char* name;
  std::optional<std::uint64_t> proposed;
  std::uint64_t file_bytes;
  std::vector<std::uint64_t> parts;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class PartSizes : public ServiceTest, public ::testing::WithParamInterface<PartCase> {};

// Runs a whole upload against the scripted service and then checks the recorded requests: each
// part's address, headers and bytes, the progress reports, and the complete request built from the
// etags the parts were answered with.
TEST_P(PartSizes, FileGoesOutInPartsOfTheRightSizeAndIsCompletedWithTheEtagsInOrder) {
  const PartCase& c = GetParam();
  UploadScript script;
  script.part_size = c.proposed;
  testing::script_upload_service(fake, script);
  auto file = make_file(dir, "capture.mp4", c.file_bytes);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto result = client().upload(file, video_meta(c.file_bytes), [&](std::uint64_t sent, std::uint64_t total) {
    progress.emplace_back(sent, total);
    return true;
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->id, "g1");
  EXPECT_EQ(result->share_url, "https://share.example/b/g1");

  auto parts = fake.requests("PUT", kParts);
  // This has to be an ASSERT, because the loop uses the index of a recorded part to read c.parts
  // and a longer list would run past its end.
  ASSERT_EQ(parts.size(), c.parts.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RecordedRequest& p = parts[i];
    SCOPED_TRACE("part " + std::to_string(i + 1));
    EXPECT_EQ(p.path, "/v1/uploads/g1/parts/" + std::to_string(i + 1));
    EXPECT_EQ(p.query, "uploadId=u1");
    EXPECT_EQ(p.header("content-type"), "application/octet-stream");
    EXPECT_EQ(p.header("content-length"), std::to_string(c.parts[i]));
    EXPECT_EQ(p.header("authorization"), "Bearer token-1");
    ASSERT_EQ(p.body.size(), c.parts[i]);
    // offset is still the start of this part here, and pattern_bytes gives the file's content from
    // there. Comparing inside EXPECT_TRUE keeps megabytes of bytes out of the failure message.
    EXPECT_TRUE(p.body == pattern_bytes(offset, p.body.size())) << "part bytes differ from the file's";
    offset += c.parts[i];
    // Once this part is added, offset is the running total that progress must have reported. For
    // the 25 MiB case the reports are 10,485,760, then 20,971,520, then 26,214,400, each with the
    // file size as total.
    EXPECT_EQ(progress.at(i), std::make_pair(offset, c.file_bytes));
  }
  EXPECT_EQ(progress.size(), c.parts.size());

  auto complete = fake.requests("POST", "/v1/uploads/g1/complete");
  ASSERT_EQ(complete.size(), 1u);
  // ordered_json keeps keys in the order they are inserted, so the dump can be compared with the
  // sent body as text.
  nlohmann::ordered_json expected = {{"uploadId", "u1"}, {"parts", nlohmann::ordered_json::array()}};
  for (std::size_t i = 1; i <= c.parts.size(); ++i) {
    // The quotation marks belong to the etag and have to come back unchanged. Part numbers start
    // at 1.
    expected["parts"].push_back({{"etag", "\"etag-" + std::to_string(i) + "\""}, {"partNumber", i}});
  }
  EXPECT_EQ(complete[0].body, expected.dump());
  EXPECT_EQ(complete[0].header("content-type"), "application/json");
  EXPECT_EQ(fake.count("DELETE", ".*"), 0u);
}

// Without a proposal parts are 10 MiB, so 26,214,400 bytes give two full parts and 5,242,880 left
// over. A proposal of 1,000,000 is raised to 5,242,880, and one of 2^50 is cut to MAX_PART_SIZE.
// The last part may be smaller than the minimum, even a single byte as in 8,000,001 = 8,000,000 +
// 1. A file that divides evenly gets no empty part at the end.
INSTANTIATE_TEST_SUITE_P(
    Upload, PartSizes,
    ::testing::Values(PartCase{"NoPartSize25MiB", std::nullopt, 25 * MiB, {10'485'760, 10'485'760, 5'242'880}},
                      PartCase{"SmallProposalRaisedToMinimum", 1'000'000, 11 * MiB, {5'242'880, 5'242'880, 1 * MiB}},
                      PartCase{"ProposalTaken", 8'000'000, 8'000'001, {8'000'000, 1}},
                      PartCase{"ExactlyTwoParts", 5'242'880, 2 * 5'242'880, {5'242'880, 5'242'880}},
                      PartCase{"HugeProposalBounded", std::uint64_t{1} << 50, MAX_PART_SIZE + 3, {MAX_PART_SIZE, 3}},
                      PartCase{"SmallFileOnePart", std::nullopt, 1000, {1000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, OpenRequestCarriesTheMetaAndUploadedTakesTheRightExpiry) {
  UploadScript script;
  // The two expiries differ so that the result shows which answer it came from: the complete
  // answer's 222 wins over the open answer's 111.
  script.open_expires_at = 111;
  script.expires_at = 222;
  script.rolled_off = 2;
  testing::script_upload_service(fake, script);
  auto file = make_file(dir, "shot.png", 10);
  UploadMeta meta = video_meta(10);
  meta.quib_id = "brand-7";

  auto result = client().upload(file, meta, [](auto, auto) { return true; });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->expires_at, 222u);
  EXPECT_EQ(result->rolled_off, 2u);

  auto open = fake.requests("POST", "/v1/uploads");
  ASSERT_EQ(open.size(), 1u);
  // The body is compared as text, so the order of the keys and the way 12.5 is written are fixed
  // as well.
  EXPECT_EQ(open[0].body,
            R"({"kind":"video","fileName":"Recording 2025-03-14 at 09.05.33.mp4","contentType":"video/mp4",)"
            R"("bytes":10,"width":1920,"height":1080,"durationSecs":12.5,"quibId":"brand-7"})");
  EXPECT_EQ(open[0].header("content-type"), "application/json");

  // Without an expiry in the complete answer the open answer's is used; without either there is none.
  fake.clear_requests();
  // This replaces the scripted answer and leaves out both the expiry and the rolled-off count.
  fake.on("POST", "/v1/uploads/g1/complete", Reply::json(R"({"shareUrl":"https://s/b/g1"})"));
  meta.duration_secs.reset();
  meta.quib_id.reset();
  result = client().upload(file, meta, [](auto, auto) { return true; });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->expires_at, 111u);
  // A missing duration is sent as null, while a missing quib_id is left out altogether: the
  // closing brace must follow right after the null.
  EXPECT_NE(fake.requests("POST", "/v1/uploads").at(0).body.find(R"("durationSecs":null})"), std::string::npos);

  // Now the open answer has no expiry either, and the complete answer set above still applies. A
  // missing count reads as 0, a missing expiry as no value.
  fake.on("POST", "/v1/uploads", Reply::json(R"({"id":"g1","uploadId":"u1"})"));
  result = client().upload(file, meta, [](auto, auto) { return true; });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->expires_at, std::nullopt);
  EXPECT_EQ(result->rolled_off, 0u);
}

// What a failure leaves on the service: an abandon exactly when the upload had been opened and not
// completed (an answer to the complete request that cannot be used leaves a completed upload alone).
struct FailureCase {
  const char* name;
  // Changes the standard script for this case, usually by replacing one answer.
  std::function<void(testing::FakeService&)> script;
  std::function<void(const UploadError&)> check;
  unsigned last_part;  // the highest part number that went out (0: none)
  bool abandoned;
  // Cases that fail before the complete request can leave this out.
  std::size_t completes = 0;  // complete requests sent
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Transport failures and answers that can't be used share this kind of error.
void expect_http(const UploadError& e) { EXPECT_TRUE(e.is<UploadError::Http>()) << e.text(); }

class UploadFailures : public ServiceTest, public ::testing::WithParamInterface<FailureCase> {};

// The file makes three parts, so a failure in part 1 or 2 leaves later parts that must not go out.
// The requests recorded by the fake then show how far the upload got and whether it was cleaned
// up.
TEST_P(UploadFailures, EndWithTheRightErrorAndAbandonOnlyAnOpenedUnfinishedUpload) {
  const FailureCase& c = GetParam();
  UploadScript script;
  script.part_size = MIN_PART_SIZE;
  testing::script_upload_service(fake, script);
  // This has to come after the standard script, whose answers it replaces.
  c.script(fake);
  auto file = make_file(dir, "capture.mp4", 3 * MIN_PART_SIZE);

  ClientOptions quick;
  // Three seconds is far below the 30 seconds of the delayed answers, so those cases end by
  // time-out without a long wait.
  quick.request_timeout = std::chrono::seconds(3);
  auto result = client(Auth::bearer("token-1"), quick).upload(file, video_meta(3 * MIN_PART_SIZE), [](auto, auto) {
    return true;
  });
  ASSERT_FALSE(result);
  c.check(result.error());
  unsigned last_part = 0;
  // The highest part number shows how far the upload got, and it stays 0 when no part was sent.
  for (const auto& p : fake.requests("PUT", kParts)) last_part = std::max(last_part, testing::part_number_of(p));
  EXPECT_EQ(last_part, c.last_part);
  EXPECT_EQ(fake.count("POST", "/v1/uploads/[^/]+/complete"), c.completes);
  auto deletes = fake.requests("DELETE", ".*");
  if (c.abandoned) {
    ASSERT_EQ(deletes.size(), 1u);
    // The abandon needs both ids, the one in the path and the one in the query, so it is possible
    // only after a usable open answer.
    EXPECT_EQ(deletes[0].target, "/v1/uploads/g1?uploadId=u1");
    EXPECT_EQ(deletes[0].header("authorization"), "Bearer token-1");
  } else {
    EXPECT_TRUE(deletes.empty());
  }
}

// A failed or unusable open answer gives no upload to abandon, so those cases expect no DELETE.
// From the first part on, a failure is followed by one. The complete request splits in two: a 502
// means not completed and is abandoned, while a success answer with a missing or unusable link
// means the service has finished the upload, which must then be left in place although the caller
// gets an error.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadFailures,
    ::testing::Values(
        FailureCase{"Part2Answers500",
                    [](auto& f) { f.on("PUT", "/v1/uploads/g1/parts/2", Reply::text(500, "disk full")); },
                    [](const UploadError& e) {
                      EXPECT_EQ(e.status_code(), 500);
                      EXPECT_EQ(e.text(), "service returned 500: disk full");
                    },
                    2, true},
        FailureCase{"ConnectionResetInTheMiddleOfAPart",
                    [](auto& f) { f.on("PUT", "/v1/uploads/g1/parts/2", Drop{1'000'000}); }, expect_http, 2, true},
        FailureCase{"PartAnswerSlowerThanTheTimeOut",
                    [](auto& f) {
                      f.on("PUT", "/v1/uploads/g1/parts/1",
                           Reply::json(R"({"partNumber":1,"etag":"e"})").after(std::chrono::seconds(30)));
                    },
                    expect_http, 1, true},
        FailureCase{"OpenAnswerSlowerThanTheTimeOut",
                    [](auto& f) {
                      // Even if the service did open an upload here, the client never learned its
                      // ids and can't abandon it.
                      f.on("POST", "/v1/uploads",
                           Reply::json(R"({"id":"g1","uploadId":"u1"})").after(std::chrono::seconds(30)));
                    },
                    expect_http, 0, false},
        FailureCase{"OpenAnswers503", [](auto& f) { f.on("POST", "/v1/uploads", Reply::text(503, "busy")); },
                    [](const UploadError& e) { EXPECT_EQ(e.status_code(), 503); }, 0, false},
        FailureCase{"OpenAnswerMissesUploadId",
                    [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":"x"})")); }, expect_http, 0, false},
        FailureCase{"OpenAnswerFollowedBySecondValue",
                    [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":"g1","uploadId":"u1"} {})")); },
                    expect_http, 0, false},
        FailureCase{
            "OpenAnswerWithDuplicateKey",
            [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":"g1","uploadId":"u1","id":"g1"})")); },
            expect_http, 0, false},
        FailureCase{"OpenAnswerWithNullId",
                    [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":null,"uploadId":"u1"})")); },
                    expect_http, 0, false},
        FailureCase{"OpenAnswerWithDotDotId",
                    [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":"..","uploadId":"u1"})")); },
                    expect_http, 0, false},
        FailureCase{
            "OpenAnswerWithNegativePartSize",
            [](auto& f) { f.on("POST", "/v1/uploads", Reply::json(R"({"id":"g1","uploadId":"u1","partSize":-5})")); },
            expect_http, 0, false},
        FailureCase{"PartAnswerWithNumericEtag",
                    [](auto& f) { f.on("PUT", "/v1/uploads/g1/parts/1", Reply::json(R"({"etag":1})")); }, expect_http,
                    1, true},
        FailureCase{"CompleteAnswerEmptyObject",
                    [](auto& f) { f.on("POST", "/v1/uploads/g1/complete", Reply::json("{}")); },
                    [](const UploadError& e) {
                      expect_http(e);
                      // The text has to name the missing field, so that the log or the user can
                      // tell what was wrong with the answer.
                      EXPECT_NE(e.text().find("shareUrl"), std::string::npos) << e.text();
                    },
                    3, false, 1},
        FailureCase{"CompleteAnswerWithALinkThatIsNotAWebAddress",
                    [](auto& f) {
                      f.on("POST", "/v1/uploads/g1/complete", Reply::json(R"({"shareUrl":"file:///etc/passwd"})"));
                    },
                    [](const UploadError& e) {
                      expect_http(e);
                      EXPECT_NE(e.text().find("not a web address"), std::string::npos) << e.text();
                    },
                    3, false, 1},
        FailureCase{"CompleteAnswers502",
                    [](auto& f) { f.on("POST", "/v1/uploads/g1/complete", Reply::text(502, "bad gateway")); },
                    [](const UploadError& e) { EXPECT_EQ(e.status_code(), 502); }, 3, true, 1},
        FailureCase{"AbandonAnswered404StillGivesTheCause",
                    [](auto& f) {
                      f.on("PUT", "/v1/uploads/g1/parts/1", Reply::text(400, "bad part"));
                      // The abandon fails too, but the caller must still see the part's 400 and
                      // not this 404.
                      f.on("DELETE", "/v1/uploads/g1", Reply::text(404, "gone"));
                    },
                    [](const UploadError& e) { EXPECT_EQ(e.text(), "service returned 400: bad part"); }, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, CompleteFailureStillAbandonsWhenTheFileHadParts) {
  testing::script_upload_service(fake);
  fake.on("POST", "/v1/uploads/g1/complete", Reply::text(500, "nope"));
  auto file = make_file(dir, "a.mp4", 100);
  auto result = client().upload(file, video_meta(100), [](auto, auto) { return true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status_code(), 500);
  EXPECT_EQ(fake.count("DELETE", "/v1/uploads/g1"), 1u);
  auto events = kept_log().events();
  // The abandon is also checked through the log, because its outcome is not part of the error the
  // caller gets.
  auto abandoned = std::find_if(events.begin(), events.end(),
                                [](const auto& e) { return e.message == "unfinished upload abandoned"; });
  ASSERT_NE(abandoned, events.end());
  // Log fields hold text, so the status of the DELETE answer is compared as a string.
  EXPECT_EQ(abandoned->field("status"), "204");
  EXPECT_EQ(abandoned->field("id"), "g1");
}

TEST_F(ServiceTest, ProgressThatSaysStopCancelsAfterThatPartAndAbandons) {
  UploadScript script;
  script.part_size = MIN_PART_SIZE;
  testing::script_upload_service(fake, script);
  // One byte over two parts makes three, so two parts are still waiting when the upload is
  // stopped.
  auto file = make_file(dir, "a.mp4", 2 * MIN_PART_SIZE + 1);
  int calls = 0;
  // The first call raises calls to 1, and 1 < 1 is false, so the very first report asks to stop.
  // By then part 1 has been sent, which is why exactly one PUT is expected below.
  auto result = client().upload(file, video_meta(2 * MIN_PART_SIZE + 1), [&](auto, auto) { return ++calls < 1; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UploadError::Cancelled>());
  EXPECT_EQ(result.error().text(), "upload cancelled");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fake.count("PUT", kParts), 1u);
  EXPECT_EQ(fake.count("DELETE", ".*"), 1u);
  EXPECT_EQ(fake.count("POST", "/v1/uploads/g1/complete"), 0u);
}

TEST_F(ServiceTest, FileThatShrinksWhileItIsSentGivesAnIoErrorAndAbandons) {
  UploadScript script;
  script.part_size = MIN_PART_SIZE;
  testing::script_upload_service(fake, script);
  auto file = make_file(dir, "a.mp4", 3 * MIN_PART_SIZE);
  // The responder runs while part 1 is being answered, so the file is cut between two parts. Part
  // 2 then finds only 100 bytes where a full part was promised by the size measured at the start.
  fake.on("PUT", "/v1/uploads/g1/parts/1", testing::Responder([&](const RecordedRequest&) {
            std::filesystem::resize_file(file, MIN_PART_SIZE + 100);
            return Reply::json(R"({"partNumber":1,"etag":"e1"})");
          }));
  auto result = client().upload(file, video_meta(3 * MIN_PART_SIZE), [](auto, auto) { return true; });
  ASSERT_FALSE(result);
  // The failure comes from reading the file, so it must be told apart from a service error, and
  // the opened upload still has to be abandoned.
  EXPECT_TRUE(result.error().is<UploadError::Io>()) << result.error().text();
  EXPECT_EQ(fake.count("DELETE", "/v1/uploads/g1"), 1u);
  EXPECT_EQ(fake.count("POST", "/v1/uploads/g1/complete"), 0u);
}

TEST_F(ServiceTest, EmptyOrMissingFileIsRefusedBeforeAnythingIsSent) {
  testing::script_upload_service(fake);
  auto empty = make_file(dir, "empty.mp4", 0);
  auto result = client().upload(empty, video_meta(0), [](auto, auto) { return true; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UploadError::Message>());
  // An empty file would give no parts at all, so it is refused with a plain message.
  EXPECT_EQ(result.error().text(), "empty file");

  result = client().upload(dir / "gone.mp4", video_meta(5), [](auto, auto) { return true; });
  ASSERT_FALSE(result);
  // A missing file keeps its system error code, so callers can tell it from other failures.
  EXPECT_EQ(result.error().io_error(), std::make_error_code(std::errc::no_such_file_or_directory));

  // Covers both attempts: not even the open request went out, so there is nothing to abandon.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ServiceTest, IdsFromTheServiceStayInsideTheUploadPath) {
  UploadScript script;
  // This id is accepted, unlike the bare ".." among the failure cases. Escaping turns its slash
  // into %2F and leaves one harmless segment, whereas ".." has nothing to escape and would still
  // mean the parent directory.
  script.id = "../me";
  script.upload_id = "u1&x=y#z";
  testing::script_upload_service(fake, script);
  auto file = make_file(dir, "a.mp4", 10);
  auto result = client().upload(file, video_meta(10), [](auto, auto) { return true; });
  ASSERT_TRUE(result) << result.error().text();
  // The caller gets the id as the service gave it; the escaping is only for addresses.
  EXPECT_EQ(result->id, "../me");

  auto parts = fake.requests("PUT", kParts);
  ASSERT_EQ(parts.size(), 1u);
  // target is the raw request line's address. Unescaped, the & would start a second query
  // parameter and the # would cut off the rest.
  EXPECT_EQ(parts[0].target, "/v1/uploads/..%2Fme/parts/1?uploadId=u1%26x%3Dy%23z");
  EXPECT_EQ(parts[0].query_param("uploadId"), "u1&x=y#z");
  // The argument is a regular expression matched against the still escaped path, so the dots need
  // backslashes.
  EXPECT_EQ(fake.count("POST", "/v1/uploads/\\.\\.%2Fme/complete"), 1u);
  EXPECT_EQ(fake.count("GET", ".*"), 0u);
  // rfind at position 0 is a prefix test: no request may leave the upload path, whatever the id
  // holds.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path.rfind("/v1/uploads", 0), 0u) << r.target;
}

// Refresh-and-resend after a 401 on the upload's requests.
class Refresh : public ServiceTest {
 protected:
  // The base set-up goes first, since the lines after it use the fixture's fake and dir.
  void SetUp() override {
    ServiceTest::SetUp();
    testing::script_upload_service(fake);
    file = make_file(dir, "a.mp4", 100);
  }

  // Each call builds a new client that starts with old-token, so credentials refreshed in one
  // upload don't carry over to the next.
  Result<Uploaded, UploadError> upload_with(RefreshHook hook) {
    auto c = client(Auth::bearer("old-token")).with_refresh(std::move(hook));
    return c.upload(file, video_meta(100), [](auto, auto) { return true; });
  }

  std::filesystem::path file;
};

TEST_F(Refresh, A401IsSentOnceMoreWithTheHooksCredentialsWhichStay) {
  // The last argument limits this answer to one use, after which the scripted success answers the
  // resent part.
  fake.on("PUT", "/v1/uploads/g1/parts/1", Reply::text(401, "expired"), 1);
  int hook_calls = 0;
  auto result = upload_with([&]() -> std::optional<Auth> {
    ++hook_calls;
    return Auth::bearer("new-token");
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(hook_calls, 1);
  auto parts = fake.requests("PUT", kParts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].header("authorization"), "Bearer old-token");
  EXPECT_EQ(parts[1].header("authorization"), "Bearer new-token");
  // The resend must carry the whole part again, not what was left after the first attempt.
  EXPECT_EQ(parts[1].body, parts[0].body);
  // The new credentials replace the old ones in the client, so the next request doesn't run into
  // another 401.
  EXPECT_EQ(fake.requests("POST", "/v1/uploads/g1/complete").at(0).header("authorization"), "Bearer new-token");
}

// The part request is covered by the test above; this loop takes the other three, each with a
// fresh client and one 401.
TEST_F(Refresh, EachOfTheFourRequestsIsResentAfterA401) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/v1/uploads"}, {"POST", "/v1/uploads/g1/complete"}, {"DELETE", "/v1/uploads/g1"}}) {
    SCOPED_TRACE(method + " " + path);
    fake.clear_requests();
    fake.on(method, path, Reply::text(401, ""), 1);
    // A DELETE is sent only when an upload fails, so the complete request is made to fail once to
    // bring it about.
    if (method == "DELETE") fake.on("POST", "/v1/uploads/g1/complete", Reply::text(500, ""), 1);
    auto result = upload_with([] { return std::optional<Auth>(Auth::client_key("key-2")); });
    EXPECT_EQ(fake.count(method, path), 2u);
    auto last = fake.requests(method, path).back();
    EXPECT_EQ(last.header("x-tessil-client"), "key-2");
    // The hook changes the kind of credentials here, from a bearer token to a client key. The old
    // header has to disappear, not just be joined by the new one.
    EXPECT_EQ(last.header("authorization"), std::nullopt);
    // In the DELETE round the upload fails on purpose, so its result says nothing.
    if (method != "DELETE") {
      EXPECT_TRUE(result) << result.error().text();
    }
  }
}

TEST_F(Refresh, A401StandsWithoutNewCredentialsAndASecond401IsFinal) {
  // Without a use count this 401 stays in force for all three uploads below.
  fake.on("PUT", "/v1/uploads/g1/parts/1", Reply::text(401, "expired"));

  // With no hook there is nothing to ask, and the 401 goes to the caller after one attempt.
  auto result = upload_with(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status_code(), 401);
  EXPECT_EQ(fake.count("PUT", kParts), 1u);

  fake.clear_requests();
  int hook_calls = 0;
  result = upload_with([&]() -> std::optional<Auth> {
    ++hook_calls;
    // A hook may decline. It is asked once, and the part isn't sent again with credentials already
    // refused.
    return std::nullopt;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status_code(), 401);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(fake.count("PUT", kParts), 1u);

  fake.clear_requests();
  hook_calls = 0;
  result = upload_with([&]() -> std::optional<Auth> {
    ++hook_calls;
    return Auth::bearer("new-token");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status_code(), 401);
  EXPECT_EQ(hook_calls, 1);
  // Two attempts and one hook call: the second 401 ends the upload instead of asking again, which
  // would otherwise loop for as long as the service refuses.
  EXPECT_EQ(fake.count("PUT", kParts), 2u);
  // The abandon that follows goes out with the new credentials.
  EXPECT_EQ(fake.requests("DELETE", ".*").at(0).header("authorization"), "Bearer new-token");
}

TEST_F(Refresh, CredentialsNeverReachTheLog) {
  fake.on("PUT", "/v1/uploads/g1/parts/1", Reply::text(401, "expired"));
  // Dropping the connection makes the abandon fail as well, so the path that logs a warning runs
  // too.
  fake.on("DELETE", "/v1/uploads/g1", Drop{});
  auto result = upload_with([] { return std::optional<Auth>(Auth::bearer("new-token")); });
  ASSERT_FALSE(result);
  auto events = kept_log().events();
  // Without any events the loop below would pass without having checked anything.
  ASSERT_FALSE(events.empty());
  bool warned = false;
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "klavora_upload");
    warned |= e.message == "couldn't abandon the unfinished upload";
    for (const auto& f : e.fields) {
      EXPECT_EQ(f.value.find("old-token"), std::string::npos) << e.message;
      EXPECT_EQ(f.value.find("new-token"), std::string::npos) << e.message;
    }
  }
  // Shows that the failed abandon was really logged, so the search for tokens included that
  // warning.
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace klavora::upload::test
