// Brands: the refresh from the service into AppState and brands.json, the record brand's fall-back
// when the list loses it, and picking the record brand.
#include "account/brands_sync.h"

#include <algorithm>
#include <filesystem>

#include "account_fixture.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"

namespace fs = std::filesystem;

namespace klavora::accounttest {
namespace {

using testing::read_file;
using testing::Reply;
using testing::write_file;

// The answer to a brand request: an object with the list under "quibs". An empty vector still
// gives a well-formed answer with an empty list.
Reply quibs_reply(const std::vector<Json>& quibs) { return Reply::json(Json{{"quibs", quibs}}.dump()); }

std::vector<std::string> ids(const std::vector<app::Brand>& brands) {
  std::vector<std::string> out;
  for (const auto& b : brands) out.push_back(b.id);
  return out;
}

// Sorted because directory_iterator promises no order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test starts with two brands held in memory: "old", the default, and "b", the record brand.
// The constructor writes neither brands.json nor the record brand's file, so a test that needs one
// on disk writes it itself.
class BrandsTest : public AccountApp {
 protected:
  BrandsTest() {
    state().brands.set({{"old", "Old", "#000000", true}, {"b", "Beta", "#222222", false}});
    state().record_brand_id.set("b");
  }
  fs::path record_file() { return app::record_brand_path(state()); }
};

// Follows one refresh to each place its result must reach: the command's answer, the state,
// brands.json and the broadcast. It ends with the request itself, which must carry the account's
// token.
TEST_F(BrandsTest, RefreshReplacesTheListAndWritesBrandsJson) {
  credentials(Credentials::account);
  // "b" is already held, but comes back with another accent and as the default. The service's
  // record must replace the held one, not merge with it.
  service.on(
      "GET", "/v1/quibs",
      quibs_reply({quib("a", "Acme", false, "#EC008C"), quib("b", "Beta", true), quib("c", "Ünïcode ✓", false)}));

  auto answer = call("refresh_brands");
  ASSERT_TRUE(answer) << answer.error();
  const std::string expected = R"([{"id":"a","name":"Acme","accent":"#EC008C","is_default":false},)"
                               R"({"id":"b","name":"Beta","accent":"#112233","is_default":true},)"
                               R"({"id":"c","name":"Ünïcode ✓","accent":"#112233","is_default":false}])";
  EXPECT_EQ(answer->dump(), expected);  // no logo address reaches the front end

  EXPECT_EQ(ids(state().brands.get()), (std::vector<std::string>{"a", "b", "c"}));  // "old" dropped
  // "b" is still in the new list, so the pick survives the exchange.
  EXPECT_EQ(state().record_brand_id.get(), "b");

  // brands.json: the pretty form, exactly, written whole (no temporary file left beside it).
  const std::string saved = read_file(state().brands_path);
  // Compared as text, so the order of the keys and the indentation count as well as the values.
  EXPECT_EQ(saved, *json::dump_pretty(Json::parse(expected)));
  EXPECT_EQ(saved.find("logo"), std::string::npos);
  EXPECT_NE(saved.back(), '\n');
  for (const auto& name : files_in(data_dir()))
    if (name.find("brands") != std::string::npos) {
      EXPECT_EQ(name, "brands.json");
    }
  // Read back through the program's own loader, which shows that it accepts what the refresh
  // wrote.
  EXPECT_EQ(ids(app::load_brands(state().brands_path)), (std::vector<std::string>{"a", "b", "c"}));

  auto sent = broadcasts();
  // One broadcast for the whole refresh: the list and the record brand travel together.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["brands"].dump(), expected);
  EXPECT_EQ(sent[0]["record_brand_id"], "b");
  EXPECT_EQ(service.requests("GET", "/v1/quibs").at(0).header("authorization"), "Bearer account-token");
}

// A record brand missing from the new list gives way to the first default, or to the first brand
// when there is no default. In the last case "A" does not match the listed "a", so it counts as
// missing and the default "h" is taken.
TEST_F(BrandsTest, RecordBrandFallsBackWhenTheListLosesIt) {
  struct Case {
    const char* name;
    std::string record;
    std::vector<Json> quibs;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"kept while listed", "b", {quib("a", "A", true), quib("b", "B", false)}, "b"},
      {"first default", "gone", {quib("a", "A", false), quib("d", "D", true)}, "d"},
      {"first brand without a default", "gone", {quib("a", "A", false), quib("e", "E", false)}, "a"},
      {"first of two defaults", "gone", {quib("a", "A", false), quib("f", "F", true), quib("g", "G", true)}, "f"},
      {"ids compared by case", "A", {quib("a", "A", false), quib("h", "H", true)}, "h"},
  };
  credentials(Credentials::account);
  for (const auto& c : cases) {
    state().record_brand_id.set(c.record);
    // State and file start out equal, so the checks below show that the fall-back moves only the
    // state.
    write_file(record_file(), c.record);
    // Routes of the case before are dropped, so only this case's list can be the answer.
    service.clear_routes();
    service.on("GET", "/v1/quibs", quibs_reply(c.quibs));
    ASSERT_TRUE(call("refresh_brands")) << c.name;
    EXPECT_EQ(state().record_brand_id.get(), c.expected) << c.name;
    // broadcasts() holds those of the whole test, so the newest is at the back. Each case's list
    // differs from the one before it, so each refresh does send one.
    EXPECT_EQ(broadcasts().back()["record_brand_id"], c.expected) << c.name;
    EXPECT_EQ(read_file(record_file()), c.record) << c.name << ": the file keeps the user's choice";
  }
}

// An empty list is a success that is not taken over: the answer is the list already held. The
// other three replies are errors. In all four cases the state, the file and the number of
// broadcasts must stay as they were.
TEST_F(BrandsTest, EmptyOrFailedRefreshKeepsEverything) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: the held list is the answer
  };
  const std::vector<Case> cases = {
      {"empty list", quibs_reply({}), ""},
      {"status", Reply::text(503, "maintenance"), "service returned 503: maintenance"},
      {"brand without accent", Reply::json(R"({"quibs":[{"id":"a","name":"A","isDefault":true}]})"), "accent"},
      {"not json", Reply::json(R"({"quibs":[)"), "*"},
  };
  credentials(Credentials::account);
  // One brand, while two are held in memory, and spaced differently from the program's own output.
  // Any rewrite of the file would show in the byte comparison below.
  const std::string stored = R"([{"id": "old", "name": "Old", "accent": "#000000", "is_default": true}])";
  write_file(state().brands_path, stored);
  write_file(record_file(), "b");
  const auto held = state().brands.get();
  for (const auto& c : cases) {
    service.clear_routes();
    service.on("GET", "/v1/quibs", c.reply);
    std::size_t before = broadcasts().size();
    auto answer = call("refresh_brands");
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(*answer, app::brands_to_json(held)) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      // "*" accepts any error text, so the test doesn't depend on how the JSON parser words its
      // message.
      if (c.error != "*") {
        EXPECT_NE(answer.error().find(c.error), std::string::npos) << c.name << ": " << answer.error();
      }
    }
    EXPECT_EQ(state().brands.get(), held) << c.name;
    EXPECT_EQ(state().record_brand_id.get(), "b") << c.name;
    EXPECT_EQ(read_file(state().brands_path), stored) << c.name;
    EXPECT_EQ(broadcasts().size(), before) << c.name;
  }
}

// Only a usable account token leads to a request. With a client key, no credentials, or an expired
// token that can't be renewed, the command still succeeds and answers with the held brands.
TEST_F(BrandsTest, WithoutTheAccountsTokenTheHeldListIsAnsweredUnasked) {
  for (auto kind : {Credentials::client_key, Credentials::none, Credentials::expired_account_unreachable}) {
    // credentials() clears nothing, so what the round before left behind must go first.
    state().tokens.set(std::nullopt);
    state().settings.with([](app::Settings& s) { s.client_token.clear(); });
    credentials(kind);
    // The service has another list ready, so a request made after all would change the held brands
    // as well as the count.
    service.on("GET", "/v1/quibs", quibs_reply({quib("new", "New", true)}));
    auto answer = call("refresh_brands");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, app::brands_to_json(state().brands.get()));
    EXPECT_EQ(ids(state().brands.get()), (std::vector<std::string>{"old", "b"}));
    // Renewing the expired token goes to "/token", outside "/v1/", so that attempt is not counted
    // here.
    EXPECT_EQ(service_requests(), 0u);
    EXPECT_FALSE(fs::exists(state().brands_path));
  }
}

// The number of broadcasts goes 1, 1, 2, 3: the first list, the same list again, a renamed brand,
// and a record brand that had to be replaced.
TEST_F(BrandsTest, TheSameListAgainIsSavedButNotBroadcast) {
  credentials(Credentials::account);
  service.on("GET", "/v1/quibs", quibs_reply({quib("a", "A", false), quib("b", "B", true)}));
  ASSERT_TRUE(call("refresh_brands"));
  ASSERT_EQ(broadcasts().size(), 1u);

  // The heartbeat and the brand menu ask again and again: an unchanged answer tells the views nothing.
  std::filesystem::remove(state().brands_path);
  // The file has just been removed, so finding the list in it afterwards proves that this refresh
  // saved it although nothing had changed.
  ASSERT_TRUE(call("refresh_brands"));
  EXPECT_EQ(broadcasts().size(), 1u);
  EXPECT_EQ(ids(app::load_brands(state().brands_path)), (std::vector<std::string>{"a", "b"}));

  // A renamed brand, or the record brand chosen afresh, is news.
  service.clear_routes();
  service.on("GET", "/v1/quibs", quibs_reply({quib("a", "A2", false), quib("b", "B", true)}));
  ASSERT_TRUE(call("refresh_brands"));
  ASSERT_EQ(broadcasts().size(), 2u);
  EXPECT_EQ(broadcasts().back()["brands"][0]["name"], "A2");
  // The service's list stays the same for this refresh. "gone" is not in it, so the default "b" is
  // taken, and that change alone causes the third broadcast.
  state().record_brand_id.set("gone");
  ASSERT_TRUE(call("refresh_brands"));
  ASSERT_EQ(broadcasts().size(), 3u);
  EXPECT_EQ(broadcasts().back()["record_brand_id"], "b");
}

TEST_F(BrandsTest, UnsavedListIsStillHeldAndBroadcast) {
  credentials(Credentials::account);
  // With a regular file in the folder's place, nothing can be created below it, whatever rights
  // the test runs with.
  write_file(data_dir() / "blocker", "a file where a folder should be");
  state().brands_path = data_dir() / "blocker" / "brands.json";
  service.on("GET", "/v1/quibs", quibs_reply({quib("n", "New", true)}));
  auto answer = call("refresh_brands");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(ids(state().brands.get()), std::vector<std::string>{"n"});
  // "b" is not in the new list, so the fall-back works on the list in memory even when saving
  // failed.
  EXPECT_EQ(state().record_brand_id.get(), "n");
  EXPECT_EQ(broadcasts().size(), 1u);
}

// An id must equal a held one byte for byte: another case, a space on either side and the empty
// text are all unknown.
TEST_F(BrandsTest, SetRecordBrandTakesOnlyAHeldIdExactly) {
  struct Case {
    std::string id;
    bool known;
  };
  // The refused ids come first, while "b" is still the record brand. "old" comes before "b", so
  // both accepted picks really change it.
  const std::vector<Case> cases = {{"B", false}, {"b ", false}, {" old", false},
                                   {"", false},  {"old", true}, {"b", true}};
  // Takes away the events sent so far, so that later calls return only those of a pick.
  events();
  for (const auto& c : cases) {
    std::string before_id = state().record_brand_id.get();
    std::size_t before_sent = broadcasts().size();
    auto answer = call("set_record_brand", {{"id", c.id}});
    if (!c.known) {
      ASSERT_FALSE(answer) << "'" << c.id << "'";
      EXPECT_EQ(answer.error(), "unknown Quib");
      EXPECT_EQ(state().record_brand_id.get(), before_id);
      EXPECT_EQ(broadcasts().size(), before_sent);
      // events() waits until the sender has posted everything, so an empty list means that none
      // was sent, not that one is late.
      EXPECT_TRUE(events().empty());
      continue;
    }
    ASSERT_TRUE(answer) << c.id << ": " << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(state().record_brand_id.get(), c.id);
    EXPECT_EQ(app::current_record_brand(state()), c.id);
    EXPECT_EQ(read_file(record_file()), c.id);  // the id's bytes, no line break
    ASSERT_EQ(broadcasts().size(), before_sent + 1);
    EXPECT_EQ(broadcasts().back()["record_brand_id"], c.id);
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app_quib_picked");
    // "default" is true only for "old", the held default, and "quibs" is the number of brands
    // held. The whole object is compared, so a brand's id or name among the properties would fail
    // here.
    EXPECT_EQ(sent[0].properties, (Json{{"default", c.id == "old"}, {"quibs", 2}}));
  }
}

TEST_F(BrandsTest, RecordBrandChangesEvenWhenItsFileCannotBeWritten) {
  fs::create_directories(record_file());  // a folder where the file should be
  // The failed save is not reported: the command succeeds, and the new pick counts in the state
  // and the broadcast.
  ASSERT_TRUE(call("set_record_brand", {{"id", "old"}}));
  EXPECT_EQ(state().record_brand_id.get(), "old");
  EXPECT_EQ(broadcasts().back()["record_brand_id"], "old");
}

}  // namespace
}  // namespace klavora::accounttest
