// The single-request calls against the fake service: side files, rename, transcript, account and
// listing calls, the answer rule and the strict readers.
#include "klavora/base/json.h"
#include "upload_fixture.h"

namespace klavora::upload::test {
namespace {

using testing::Reply;

// Each limit is tried at exactly its size and at one byte more. The fake records what reached it,
// which is how the test tells a refusal made by the client from one made by the service.
TEST_F(ServiceTest, SideFilesAreSentUpToTheirLimitsAndRefusedPastThemWithoutARequest) {
  testing::script_upload_service(fake);
  auto c = client();

  auto poster = make_file(dir, "poster.jpg", POSTER_MAX_BYTES);
  ASSERT_TRUE(c.upload_poster("g1", poster));
  auto sent = fake.requests("PUT", "/v1/uploads/g1/poster");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("content-type"), "image/jpeg");
  // The limit itself is still allowed: the whole file must arrive, not a shortened one.
  EXPECT_EQ(sent[0].body_bytes, POSTER_MAX_BYTES);
  // client() without an argument signs in with the bearer token that is expected here.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");

  auto audio = make_file(dir, "audio.m4a", AUDIO_MAX_BYTES);
  auto audio_sent = c.upload_audio("g1", audio);
  ASSERT_TRUE(audio_sent) << audio_sent.error().text();
  // The audio call answers with the number of bytes sent, unlike the poster call, which is only
  // checked for success.
  EXPECT_EQ(*audio_sent, AUDIO_MAX_BYTES);
  EXPECT_EQ(fake.requests("PUT", "/v1/uploads/g1/audio").at(0).header("content-type"), "audio/mp4");

  // Forgets the two uploads above, so that the empty list checked below speaks for the refused
  // calls alone.
  fake.clear_requests();
  auto big_poster = make_file(dir, "big.jpg", POSTER_MAX_BYTES + 1);
  auto refused = c.upload_poster("g1", big_poster);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<UploadError::Message>());
  // 512 KB is 512 * 1024 = 524288 bytes, so the file is one byte too long. The message gives its
  // exact size but the limit in round units.
  EXPECT_EQ(refused.error().text(), "poster is 524289 bytes, over the 512 KB limit");

  auto big_audio = make_file(dir, "big.m4a", AUDIO_MAX_BYTES + 1);
  auto refused_audio = c.upload_audio("g1", big_audio);
  ASSERT_FALSE(refused_audio);
  // 24 MB is 24 * 1024 * 1024 = 25165824 bytes, again passed by one.
  EXPECT_EQ(refused_audio.error().text(), "audio is 25165825 bytes, over the 24 MB limit");

  auto missing = c.upload_poster("g1", dir / "none.jpg");
  ASSERT_FALSE(missing);
  // A file that cannot be found keeps its system error code, so callers can tell it from a file
  // that is too large.
  EXPECT_EQ(missing.error().io_error(), std::make_error_code(std::errc::no_such_file_or_directory));
  // None of the three failed calls, two over the limit and one without a file, may have reached
  // the service.
  EXPECT_TRUE(fake.requests().empty());

  // An empty side file is sent with an empty body.
  auto empty = make_file(dir, "empty.jpg", 0);
  ASSERT_TRUE(c.upload_poster("g1", empty));
  auto empty_sent = fake.requests("PUT", "/v1/uploads/g1/poster");
  ASSERT_EQ(empty_sent.size(), 1u);
  // The length is still stated, so the service can tell an empty body from a missing one.
  EXPECT_EQ(empty_sent[0].header("content-length"), "0");
}

// The track is JSON already and must go out byte for byte, while the title is plain text that the
// client has to wrap in JSON itself.
TEST_F(ServiceTest, PointerTrackAndRenameSendTheirBodiesAsGiven) {
  testing::script_upload_service(fake);
  auto c = client(Auth::client_key("key-1"));
  std::string track = R"({"v":1,"points":[[0,1,2]]})";
  ASSERT_TRUE(c.upload_cursor("g1", track));
  auto cursor = fake.requests("PUT", "/v1/uploads/g1/cursor").at(0);
  EXPECT_EQ(cursor.body, track);
  EXPECT_EQ(cursor.header("content-type"), "application/json");
  // A client key travels in a header of its own, and no authorization header may go with it.
  EXPECT_EQ(cursor.header("x-tessil-client"), "key-1");
  EXPECT_EQ(cursor.header("authorization"), std::nullopt);

  ASSERT_TRUE(c.rename("g1", "Fix \"the\" bug — ünïcode"));
  auto rename = fake.requests("POST", "/v1/uploads/g1/rename").at(0);
  EXPECT_EQ(rename.body, R"({"title":"Fix \"the\" bug — ünïcode"})");
  EXPECT_EQ(rename.header("content-type"), "application/json");
}

// The client has a refresh hook that would hand out a new token, and three calls outside the
// upload itself are answered with 401. Each must report the 401 as it came, without asking the
// hook.
TEST_F(ServiceTest, Only401sOfTheUploadAreRefreshed) {
  fake.on("POST", "/v1/uploads/g1/rename", Reply::text(401, "expired"));
  fake.on("GET", "/v1/me", Reply::text(401, "expired"));
  fake.on("PUT", "/v1/uploads/g1/poster", Reply::text(401, "expired"));
  int hook_calls = 0;
  // The hook counts its calls through a reference, so hook_calls must live as long as the client
  // does.
  auto c = client().with_refresh([&]() -> std::optional<Auth> {
    ++hook_calls;
    return Auth::bearer("new");
  });
  auto poster = make_file(dir, "p.jpg", 10);

  auto renamed = c.rename("g1", "t");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "service returned 401: expired");
  EXPECT_EQ(c.me().error().status_code(), 401);
  EXPECT_EQ(c.upload_poster("g1", poster).error().status_code(), 401);
  EXPECT_EQ(hook_calls, 0);
  // Three calls gave three requests, so none of them was tried again.
  EXPECT_EQ(fake.requests().size(), 3u);
}

// The result has two layers: the outer one tells whether the call worked, the inner one whether
// there is a transcript. Each answer is scripted just before the call that is to get it.
TEST_F(ServiceTest, TranscriptIsNoneOn404AndReadStrictlyOtherwise) {
  auto c = client();
  fake.on("GET", "/v1/uploads/g1/transcript", Reply::text(404, "none"), 1);
  auto none = c.transcript("g1");
  ASSERT_TRUE(none) << none.error().text();
  // 404 is an ordinary answer here and gives success with nothing inside, while the account call
  // reports the same status as an error.
  EXPECT_FALSE(none->has_value());

  fake.on("GET", "/v1/uploads/g1/transcript", Reply::json(R"({"status":"pending"})"), 1);
  auto pending = c.transcript("g1");
  ASSERT_TRUE(pending && pending->has_value());
  EXPECT_EQ((*pending)->status, "pending");
  // The title suggestion may be left out of the answer; it then has no value rather than an empty
  // text.
  EXPECT_FALSE((*pending)->title_suggestion);

  // A null error key must not keep a finished transcript from being read.
  fake.on("GET", "/v1/uploads/g1/transcript",
          Reply::json(R"({"status":"ready","titleSuggestion":"Quarterly plan","error":null})"), 1);
  auto ready = c.transcript("g1");
  ASSERT_TRUE(ready && ready->has_value());
  EXPECT_EQ((*ready)->title_suggestion, "Quarterly plan");

  // The status is required. Without it the answer counts as undecodable, even though the title
  // suggestion could be read.
  fake.on("GET", "/v1/uploads/g1/transcript", Reply::json(R"({"titleSuggestion":"x"})"), 1);
  auto broken = c.transcript("g1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<UploadError::Http>());

  // Of the error statuses, 404 is the special one; a 500 still comes back as an error with its
  // code.
  fake.on("GET", "/v1/uploads/g1/transcript", Reply::text(500, "oops"), 1);
  EXPECT_EQ(c.transcript("g1").error().status_code(), 500);
}

// An id has to stay one segment of the path, whatever characters it holds. The raw request targets
// are compared, since a decoded path would hide the difference.
TEST_F(ServiceTest, GrabIdsAreEncodedAndUnusableOnesRefused) {
  testing::script_upload_service(fake);
  auto c = client();
  auto poster = make_file(dir, "p.jpg", 3);
  ASSERT_TRUE(c.upload_poster("../me", poster));
  ASSERT_TRUE(c.rename("a/b?c#d", "t"));
  auto all = fake.requests();
  ASSERT_EQ(all.size(), 2u);
  // The slash becomes %2F and the dots stay. Unencoded, the target would be
  // /v1/uploads/../me/poster, which resolves to a different path.
  EXPECT_EQ(all[0].target, "/v1/uploads/..%2Fme/poster");
  // A bare question mark would begin the query and a hash sign the fragment, and both would cut
  // the path short.
  EXPECT_EQ(all[1].target, "/v1/uploads/a%2Fb%3Fc%23d/rename");

  fake.clear_requests();
  // Encoding does not help with these three. An empty id leaves an empty segment, and one or two
  // dots are read as steps within the path, so the calls fail before anything is sent.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(std::string("id \"") + id + "\"");
    auto refused = c.upload_cursor(id, "{}");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<UploadError::Message>());
    EXPECT_FALSE(c.transcript(id));
    EXPECT_FALSE(c.rename(id, "t"));
    EXPECT_FALSE(c.upload_poster(id, poster));
  }
  EXPECT_TRUE(fake.requests().empty());
}

// The slashes are taken off when the client is made, so base_url() gives the same text for all
// three spellings and the paths can simply be joined to it.
TEST_F(ServiceTest, BaseUrlWithTrailingSlashesGivesOneSlashBeforeV1) {
  fake.on("GET", "/v1/quibs", Reply::json(R"({"quibs":[]})"));
  for (const std::string suffix : {"", "/", "///"}) {
    auto c = Client::create(fake.base_url() + suffix, Auth::none());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->base_url(), fake.base_url());
    ASSERT_TRUE(c->quibs());
  }
  auto all = fake.requests();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& r : all) {
    EXPECT_EQ(r.target, "/v1/quibs");
    // Auth::none() must leave out both kinds of credentials, not send an empty header.
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.header("x-tessil-client"), std::nullopt);
  }
}

// An error status is worth reporting even if its text is cut, missing or very long, while a
// success answer is of use only when it is whole. The four answers below cover both sides.
TEST_F(ServiceTest, ErrorStatusesCarryTheAnswerTextCutToABound) {
  auto c = client();
  fake.on("GET", "/v1/me", Reply::text(404, "not found"), 1);
  EXPECT_EQ(c.me().error().text(), "service returned 404: not found");

  // The status line arrived but the body could not be read.
  Reply cut = Reply::text(500, std::string(100, 'x'));
  // Of the 100 bytes just 10 arrive. The status is kept and the text left empty, so the caller
  // sees neither a partial body nor a bare network error.
  cut.cut_body_at = 10;
  fake.on("GET", "/v1/me", cut, 1);
  auto unreadable = c.me();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "service returned 500: ");

  // The end of this body lies a million bytes in, far beyond what may be kept, so finding it in
  // the error would show that the text was not cut.
  fake.on("GET", "/v1/me", Reply::text(502, std::string(1'000'000, 'y') + "\nsecret tail"), 1);
  auto long_error = c.me();
  ASSERT_FALSE(long_error);
  const auto* status = long_error.error().get_if<UploadError::Status>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 502);
  // Three bytes above the bound are allowed for the cut text.
  EXPECT_LE(status->body.size(), ERROR_TEXT_MAX_BYTES + 3);
  EXPECT_EQ(status->body.find("secret tail"), std::string::npos);

  // A success answer longer than the bound is refused, not read whole.
  fake.on("GET", "/v1/quibs", Reply::json(R"({"quibs":[],"pad":")" + std::string(MAX_ANSWER_BYTES, 'z') + "\"}"), 1);
  // The body is well-formed and the pad key would be ignored as unknown, so its length is what
  // makes the call fail. The padding alone fills the bound, and the JSON around it goes over.
  auto huge = c.quibs();
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().is<UploadError::Http>());
}

// The answer readers, table-driven: each body either reads or fails as UploadError::Http; a failure's
// text names the key when one is given.
struct ReadCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Chooses both the client call and the HTTP method that the fake answers.
  const char* path;
  std::string body;
  bool reads;
  // Left null where the test should not depend on which key the error text mentions.
  const char* names = nullptr;
};

// GoogleTest finds this function by its name. Without it a failed case would be printed as raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The calls return different types, so the value is dropped and the success or the error kept.
// That lets one test body check every reader.
Result<void, UploadError> call_for(const Client& c, const std::string& path) {
  auto drop = [](auto r) -> Result<void, UploadError> {
    if (!r) return fail(r.error());
    return {};
  };
  if (path == "/v1/me") return drop(c.me());
  if (path == "/v1/me/activity") return drop(c.activity(0));
  if (path == "/v1/referrals/claim") return drop(c.claim_referral("c"));
  if (path == "/v1/grabs") return drop(c.grabs(25));
  if (path == "/v1/quibs") return drop(c.quibs());
  // A mistyped path in the table stops the test here instead of passing as a failed read.
  throw std::logic_error("no call for " + path);
}

// Has no braces and leaves out activeLinks, which is required, so each case can add the key, leave
// it out or put others beside it.
const std::string kUsage = R"("plan":"pro","bytes":1,"capBytes":2,"grabs":3)";
// extra goes in before the closing brace and must begin with a comma, unless it is empty.
std::string session(const std::string& extra) {
  return R"({"grabId":"g","title":"t","watchedPct":50,"startedAt":1,"updatedAt":2)" + extra + "}";
}
// Takes the fields of a single record without braces and wraps them in a complete listing.
std::string grab(const std::string& fields) { return R"({"grabs":[{)" + fields + "}]}"; }
// Everything a record needs except shareUrl, so that the missing key can be tested by using this
// text alone.
const std::string kGrab =
    R"("id":"g","kind":"video","title":"t","fileName":"f.mp4","bytes":5,"width":1920,"height":1080,"createdAt":7)";

class Readers : public ServiceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Readers, ReadOrFailAsDecodingErrors) {
  const ReadCase& c = GetParam();
  // Two of the paths are called with POST. The fake must be scripted with the same method, or the
  // request would not meet its answer.
  std::string method =
      std::string(c.path) == "/v1/me/activity" || std::string(c.path) == "/v1/referrals/claim" ? "POST" : "GET";
  fake.on(method, c.path, Reply::json(c.body));
  auto result = call_for(client(), c.path);
  if (c.reads) {
    EXPECT_TRUE(result) << result.error().text();
  } else {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<UploadError::Http>()) << result.error().text();
    // The key is looked for with its backquotes, so the word bytes elsewhere in the message does
    // not count as naming the key.
    if (c.names) {
      EXPECT_NE(result.error().text().find(std::string("`") + c.names + "`"), std::string::npos)
          << result.error().text();
    }
  }
}

// Unknown keys are ignored, even nested or repeated, but a known key may come just once. Where two
// keys are missing, the first is the one named: bytes before grabs, createdAt before shareUrl.
// Numbers must be whole and in range: 18446744073709551616 is 2^64, one more than 64 bits hold,
// and 4294967296 is 2^32, one too many for a percentage. Optional fields may be null, lists may
// not. The half million nested brackets must give an error rather than use up the stack.
INSTANTIATE_TEST_SUITE_P(
    Calls, Readers,
    ::testing::Values(
        ReadCase{"UsageWithNestedUnknownKey", "/v1/me", "{" + kUsage + R"(,"activeLinks":4,"x":{"y":[1,{"z":null}]}})",
                 true},
        ReadCase{"UsageWithRepeatedUnknownKey", "/v1/me", "{" + kUsage + R"(,"activeLinks":4,"x":1,"x":2})", true},
        ReadCase{"UsageFollowedByNewline", "/v1/me", "{" + kUsage + ",\"activeLinks\":4}\n", true},
        ReadCase{"UsageFollowedBySecondValue", "/v1/me", "{" + kUsage + ",\"activeLinks\":4} {}", false},
        ReadCase{"EmptyBody", "/v1/me", "", false},
        ReadCase{"DeeplyNestedArrays", "/v1/me", std::string(500'000, '[') + std::string(500'000, ']'), false},
        ReadCase{"UsageMissingActiveLinks", "/v1/me", "{" + kUsage + "}", false, "activeLinks"},
        ReadCase{"UsageMissingBytesAndGrabs", "/v1/me", R"({"plan":"p","capBytes":2,"activeLinks":4})", false, "bytes"},
        ReadCase{"UsageFractionalBytes", "/v1/me", R"({"plan":"p","bytes":1.5,"capBytes":2,"grabs":3,"activeLinks":4})",
                 false},
        ReadCase{"UsageNegativeBytes", "/v1/me", R"({"plan":"p","bytes":-1,"capBytes":2,"grabs":3,"activeLinks":4})",
                 false},
        ReadCase{"UsageTextBytes", "/v1/me", R"({"plan":"p","bytes":"12","capBytes":2,"grabs":3,"activeLinks":4})",
                 false},
        ReadCase{"UsageNullBytes", "/v1/me", R"({"plan":"p","bytes":null,"capBytes":2,"grabs":3,"activeLinks":4})",
                 false},
        ReadCase{"UsageBytesOverU64", "/v1/me",
                 R"({"plan":"p","bytes":18446744073709551616,"capBytes":2,"grabs":3,"activeLinks":4})", false},
        ReadCase{"UsageBytesExponent", "/v1/me", R"({"plan":"p","bytes":1e3,"capBytes":2,"grabs":3,"activeLinks":4})",
                 false},
        ReadCase{"UsageDuplicateKnownKey", "/v1/me", "{" + kUsage + R"(,"activeLinks":4,"plan":"pro"})", false, "plan"},
        ReadCase{"UsageInvalidUtf8", "/v1/me", "{\"plan\":\"\xff\"," + kUsage.substr(11) + ",\"activeLinks\":4}",
                 false},
        ReadCase{"ActivityEmpty", "/v1/me/activity", R"({"sessions":[]})", true},
        ReadCase{"ActivityMissingSessions", "/v1/me/activity", "{}", false},
        ReadCase{"ActivityNullSessions", "/v1/me/activity", R"({"sessions":null})", false},
        ReadCase{"SessionOptionalsNull", "/v1/me/activity",
                 R"({"sessions":[)" + session(R"(,"quibName":null,"viewerName":null,"place":null)") + "]}", true},
        ReadCase{"SessionFractionalPct", "/v1/me/activity",
                 R"({"sessions":[)" + session("") + "," + session("").replace(session("").find("50"), 2, "12.5") + "]}",
                 false},
        ReadCase{"SessionPctOverU32", "/v1/me/activity",
                 R"({"sessions":[)" + session("").replace(session("").find("50"), 2, "4294967296") + "]}", false},
        ReadCase{"SessionTitleTwice", "/v1/me/activity", R"({"sessions":[)" + session(R"(,"title":"t")") + "]}", false,
                 "title"},
        ReadCase{"ClaimTextFlag", "/v1/referrals/claim", R"({"referred":"true"})", false},
        ReadCase{"ClaimFalse", "/v1/referrals/claim", R"({"referred":false})", true},
        ReadCase{"GrabsEmpty", "/v1/grabs", R"({"grabs":[]})", true},
        ReadCase{"GrabsMissing", "/v1/grabs", "{}", false},
        ReadCase{"GrabsNull", "/v1/grabs", R"({"grabs":null})", false},
        ReadCase{"GrabOptionalsNull", "/v1/grabs",
                 grab(kGrab + R"(,"shareUrl":"s","durationSecs":null,"expiresAt":null,"posterUrl":null)"), true},
        ReadCase{"GrabWithoutShareUrl", "/v1/grabs", grab(kGrab), false, "shareUrl"},
        ReadCase{"GrabWithoutCreatedAtAndShareUrl", "/v1/grabs",
                 grab(R"("id":"g","kind":"video","title":"t","fileName":"f","bytes":5,"width":1,"height":1)"), false,
                 "createdAt"},
        ReadCase{"GrabFractionalWidth", "/v1/grabs", grab(kGrab + R"(,"shareUrl":"s","width":1920.5)"), false},
        ReadCase{"GrabExpiresAtExponent", "/v1/grabs", grab(kGrab + R"(,"shareUrl":"s","expiresAt":1.7e12)"), false},
        ReadCase{"QuibsEmpty", "/v1/quibs", R"({"quibs":[]})", true},
        ReadCase{"QuibNumericDefault", "/v1/quibs",
                 R"({"quibs":[{"id":"q","name":"n","accent":"#fff","isDefault":1}]})", false},
        ReadCase{"QuibNullDefault", "/v1/quibs",
                 R"({"quibs":[{"id":"q","name":"n","accent":"#fff","isDefault":null}]})", false},
        ReadCase{"QuibNotAnObject", "/v1/quibs", R"({"quibs":[[]]})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The service answers with 30 records although 25 are asked for. The client passes the limit on
// and hands back what it gets, without cutting or sorting.
TEST_F(ServiceTest, ListingsKeepTheServicesRecordsAndOrder) {
  std::string body = R"({"grabs":[)";
  for (int i = 0; i < 30; ++i) {
    // A comma goes before each record but the first, as JSON allows none at the end.
    if (i) body += ",";
    body += R"({"id":"g","kind":"gif","title":"t","fileName":"f.mp4","bytes":5,"width":1920,"height":1080,)"
            R"("createdAt":7,"shareUrl":"https://s/b/)" +
            std::to_string(i) + R"(","durationSecs":312})";
  }
  body += "]}";
  fake.on("GET", "/v1/grabs", Reply::json(body));
  auto c = client();
  auto listed = c.grabs(25);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 30u);
  // The number in the link is the record's place in the answer, so the last link shows that the
  // list is complete and still in order.
  EXPECT_EQ((*listed)[29].share_url, "https://s/b/29");
  EXPECT_EQ((*listed)[0].kind, "gif");
  // The answer holds the whole number 312; a duration is read as a floating-point value all the
  // same.
  EXPECT_EQ((*listed)[0].duration_secs, 312.0);
  EXPECT_FALSE((*listed)[0].poster_url);
  EXPECT_EQ(fake.requests().back().target, "/v1/grabs?limit=25");
  // Zero is sent like any other limit and does not mean that the parameter is left out.
  ASSERT_TRUE(c.grabs(0));
  EXPECT_EQ(fake.requests().back().target, "/v1/grabs?limit=0");

  // Written back, the record has its keys in a fixed order, the duration with a decimal point, and
  // null for the optional values that the answer did not have.
  EXPECT_EQ(to_json((*listed)[0]).dump(),
            R"({"id":"g","kind":"gif","title":"t","fileName":"f.mp4","bytes":5,"width":1920,"height":1080,)"
            R"("durationSecs":312.0,"createdAt":7,"expiresAt":null,"shareUrl":"https://s/b/0","posterUrl":null})");

  // Both records claim to be the default. The client keeps both flags as they came and does not
  // pick one.
  fake.on("GET", "/v1/quibs",
          Reply::json(R"({"quibs":[{"id":"a","name":"A","accent":"#f00","isDefault":true,"logoUrl":"https://l"},)"
                      R"({"id":"b","name":"B","accent":"#0f0","isDefault":true}]})"));
  auto quibs = c.quibs();
  ASSERT_TRUE(quibs) << quibs.error().text();
  ASSERT_EQ(quibs->size(), 2u);
  EXPECT_TRUE((*quibs)[0].is_default && (*quibs)[1].is_default);
  EXPECT_EQ((*quibs)[0].logo_url, "https://l");
  // The second record has no logo, and its value stays unset without borrowing from the first.
  EXPECT_FALSE((*quibs)[1].logo_url);
}

// Checks both directions for the account calls: the exact JSON sent out and the values read from
// the answers.
TEST_F(ServiceTest, AccountCallsSendTheirBodies) {
  fake.on("POST", "/v1/me/activity", Reply::json(R"({"sessions":[)" + session(R"(,"viewerName":"Ann")") + "]}"));
  fake.on("POST", "/v1/referrals/claim", Reply::json(R"({"referred":true})"));
  fake.on("GET", "/v1/me", Reply::json("{" + kUsage + R"(,"activeLinks":4})"));
  auto c = client();

  auto sessions = c.activity(0);
  ASSERT_TRUE(sessions) << sessions.error().text();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].viewer_name, "Ann");
  // Optional names are read one by one, so a viewer's name does not require the other to be there.
  EXPECT_FALSE((*sessions)[0].quib_name);
  // The largest 64-bit number must go out digit for digit. Through a double, 18446744073709551615
  // would be rounded to 18446744073709551616.
  ASSERT_TRUE(c.activity(UINT64_MAX));
  auto activity = fake.requests("POST", "/v1/me/activity");
  EXPECT_EQ(activity[0].body, R"({"since":0})");
  EXPECT_EQ(activity[1].body, R"({"since":18446744073709551615})");
  EXPECT_EQ(activity[1].header("content-type"), "application/json");

  auto claimed = c.claim_referral("a\"b");
  ASSERT_TRUE(claimed);
  // The call's success and the answer's flag are separate; a false flag would be a valid answer
  // too.
  EXPECT_TRUE(*claimed);
  // The quote inside the claim is escaped, so it cannot end the JSON string early.
  EXPECT_EQ(fake.requests("POST", "/v1/referrals/claim").at(0).body, R"({"claim":"a\"b"})");

  auto usage = c.me();
  ASSERT_TRUE(usage) << usage.error().text();
  EXPECT_EQ(usage->active_links, 4u);
  // Usage is written with the service's own key names and order, so the text equals the body that
  // was read.
  EXPECT_EQ(to_json(*usage).dump(), R"({"plan":"pro","bytes":1,"capBytes":2,"grabs":3,"activeLinks":4})");
}

}  // namespace
}  // namespace klavora::upload::test
