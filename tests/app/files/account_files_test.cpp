// The stored account and brand files, the record brand, `needs_signin` at start and the copy from the
// older identifier's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/account_file.h"
#include "account/account_view.h"
#include "account/brands.h"
#include "wiring/settings_startup.h"
#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using klavora::app::Brand;
using klavora::app::Marker;
using klavora::app::Tokens;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

// Calls the readers and writers of the stored files directly on temporary folders, without
// starting the program. Readers get tables of file contents, where a missing or damaged file must
// give no account or the personal brand instead of an error; writers are compared byte for byte
// with the expected text. Later tests put the parts together: load_stored_files combines the
// readers for one folder, and migrate_from_older_identifier copies between two sibling folders.
// Permissions are compared through mode_of, which strips the file type from st_mode and leaves the
// permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Leaves refresh_token and email unset so that the null form of optional fields is covered.
// kSampleAccount is the same account as text; change the two together.
Tokens sample_tokens() {
  Tokens t;
  t.access_token = "at-1";
  t.id_token = "h.p.s";
  t.expires_at_ms = 1700000000000;
  t.sub = "user-1";
  t.name = "Ann";
  return t;
}

// The exact bytes save_account writes: two-space indent, fixed key order, null for unset optional
// fields and no line break at the end.
constexpr const char* kSampleAccount = R"({
  "access_token": "at-1",
  "refresh_token": null,
  "id_token": "h.p.s",
  "expires_at_ms": 1700000000000,
  "sub": "user-1",
  "email": null,
  "name": "Ann"
})";

TEST(AccountFile, SavesGoldenBytesOwnerOnly) {
  TempDir dir;
  auto path = dir / "account.json";
  write_file(path, "old");
  // The file exists beforehand with wider permissions, so the 0600 checked below must come from
  // saving and not from the umask used when a new file is created.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  klavora::app::save_account(path, sample_tokens());
  EXPECT_EQ(read_file(path), kSampleAccount);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(klavora::app::load_account(path), sample_tokens());

  // Saving no account means deleting the file, which is how a signed-out state is stored.
  klavora::app::save_account(path, std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  klavora::app::save_account(path, std::nullopt);  // a missing file is fine
}

TEST(AccountFile, Reading) {
  Tokens full = sample_tokens();
  full.refresh_token = "rt";
  full.email = "ann@example.com";
  Tokens minimal;
  minimal.access_token = "a";
  minimal.expires_at_ms = 5;
  minimal.sub = "s";

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Tokens> expected;
  };
  // The token, expiry and subject are required, and the expiry must be a whole number that is not
  // negative. Optional keys may be missing or null, but a wrong type in one of them refuses the
  // whole file rather than just that field. Unknown keys are ignored, while a repeated key is
  // refused.
  const Case cases[] = {
      {"all keys",
       R"({"access_token":"at-1","refresh_token":"rt","id_token":"h.p.s","expires_at_ms":1700000000000,"sub":"user-1","email":"ann@example.com","name":"Ann"})",
       full},
      {"required keys only, white space around", "\n {\"sub\":\"s\",\"expires_at_ms\":5,\"access_token\":\"a\"} \n",
       minimal},
      {"optional keys null and an unknown key",
       R"({"access_token":"a","refresh_token":null,"expires_at_ms":5,"sub":"s","email":null,"plan":"pro"})", minimal},
      {"no sub", R"({"access_token":"a","expires_at_ms":5})", std::nullopt},
      {"no expiry", R"({"access_token":"a","sub":"s"})", std::nullopt},
      {"negative expiry", R"({"access_token":"a","expires_at_ms":-5,"sub":"s"})", std::nullopt},
      {"fractional expiry", R"({"access_token":"a","expires_at_ms":5.5,"sub":"s"})", std::nullopt},
      {"key twice", R"({"access_token":"a","access_token":"b","expires_at_ms":5,"sub":"s"})", std::nullopt},
      {"email of the wrong type", R"({"access_token":"a","expires_at_ms":5,"sub":"s","email":3})", std::nullopt},
      {"trailing text", R"({"access_token":"a","expires_at_ms":5,"sub":"s"} x)", std::nullopt},
      {"damaged", R"({"access_token":"a","expi)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "account.json", c.bytes);
    EXPECT_EQ(klavora::app::load_account(dir / "account.json"), c.expected);
  }
  // A missing file gives the same empty result as a damaged one, so a caller cannot tell the two
  // apart from the return value.
  TempDir empty;
  EXPECT_EQ(klavora::app::load_account(empty / "account.json"), std::nullopt);
}

TEST(AccountFile, ExtraKeyIsGoneAfterTheNextWrite) {
  TempDir dir;
  auto path = dir / "account.json";
  write_file(path, R"({"access_token":"a","expires_at_ms":5,"sub":"s","legacy":1})");
  auto t = klavora::app::load_account(path);
  ASSERT_TRUE(t);
  // The file is written from the fields of Tokens, so whatever the struct has no place for is lost
  // on the way. The email, absent from the file read, comes back as an explicit null.
  klavora::app::save_account(path, t);
  EXPECT_EQ(read_file(path).find("legacy"), std::string::npos);
  EXPECT_NE(read_file(path).find("\"email\": null"), std::string::npos);
}

TEST(AccountFile, Markers) {
  TempDir dir;
  auto account = dir / "account.json";
  // The marker functions take the path of the account file and put the marker beside it. The
  // account file itself does not have to exist.
  klavora::app::mark_session_ended(account, Marker::present);
  EXPECT_EQ(read_file(dir / "session-ended"), "");
  EXPECT_EQ(klavora::app::marker_state(account, klavora::app::kSessionEndedMarker), Marker::present);
  klavora::app::mark_session_ended(account, Marker::absent);
  EXPECT_FALSE(fs::exists(dir / "session-ended"));
  klavora::app::mark_signed_out(account, Marker::present);
  EXPECT_TRUE(fs::exists(dir / "signed-out"));
}

TEST(AccountView, FallsBackToSubjectAndFreePlan) {
  // With neither email, name nor plan, the subject takes the place of the email, the name is null
  // and the plan becomes "free".
  Tokens bare;
  bare.access_token = "a";
  bare.sub = "user-7";
  auto text =
      klavora::json::dump_compact(klavora::app::account_view_to_json(klavora::app::account_view(bare, std::nullopt)));
  EXPECT_EQ(*text, R"({"email":"user-7","name":null,"plan":"free"})");
  Tokens full = sample_tokens();
  full.email = "ann@example.com";
  EXPECT_EQ(klavora::app::account_view(full, "pro"), (klavora::app::AccountView{"ann@example.com", "Ann", "pro"}));
  // No view turns into JSON null, not into an object with empty fields.
  EXPECT_TRUE(klavora::app::account_view_to_json(std::nullopt).is_null());
}

TEST(Brands, LoadingFallsBackToThePersonalBrand) {
  const Brand personal{"personal", "Personal", "#EC008C", true};
  // The accent "red" is kept as it is: loading asks for a string there and does not check that it
  // is a hex colour.
  const std::vector<Brand> two = {{"q1", "Acme", "#112233", false}, {"q2", "Side", "red", true}};
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    std::vector<Brand> expected;
  };
  // Text that is not one well-formed array gives up the whole list for the personal brand: in the
  // case with "[]" after the array, the valid first brand is not rescued. Key order and unknown
  // keys such as "logo" do not matter, and only is_default may be left out.
  const Case cases[] = {
      {"no file", std::nullopt, {personal}},
      {"empty array", "[]", {personal}},
      {"two brands, white space after", R"([{"id":"q1","name":"Acme","accent":"#112233","is_default":false},
        {"name":"Side","id":"q2","accent":"red","is_default":true,"logo":"x"}]
)",
       two},
      {"element without is_default reads as false", R"([{"id":"q1","name":"Acme","accent":"#112233"}])", {two[0]}},
      {"element without accent", R"([{"id":"q1","name":"Acme"}])", {personal}},
      {"array followed by text", R"([{"id":"q1","name":"Acme","accent":"#112233"}] [])", {personal}},
      {"object instead of array", R"({"id":"q1","name":"Acme","accent":"#112233"})", {personal}},
      {"key twice", R"([{"id":"q1","id":"q2","name":"Acme","accent":"#112233"}])", {personal}},
      {"number id", R"([{"id":1,"name":"Acme","accent":"#112233"}])", {personal}},
      {"not JSON", "brands", {personal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "brands.json";
    if (c.bytes) write_file(path, *c.bytes);
    EXPECT_EQ(klavora::app::load_brands(path), c.expected);
    if (c.bytes) {
      EXPECT_EQ(read_file(path), *c.bytes);  // never rewritten by loading
    } else {
      // The personal brand lives in memory only; loading must not create the file for it.
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST(Brands, SavesPrettyArrayAndNeverAnEmptyOne) {
  TempDir dir;
  // The folder "sub" does not exist yet, so saving has to create it. The empty save comes first to
  // show that it leaves no file behind.
  auto path = dir / "sub" / "brands.json";
  klavora::app::save_brands(path, {});
  EXPECT_FALSE(fs::exists(path));
  klavora::app::save_brands(path, {{"q1", "Acme", "#112233", true}, {"q2", "Side", "red", false}});
  EXPECT_EQ(read_file(path), R"([
  {
    "id": "q1",
    "name": "Acme",
    "accent": "#112233",
    "is_default": true
  },
  {
    "id": "q2",
    "name": "Side",
    "accent": "red",
    "is_default": false
  }
])");
}

TEST(RecordBrand, ChoiceAtStart) {
  // Two brands are marked as default, so an unknown id must give q2, the first of them, and not
  // q3. In no_default the same id falls through to the first brand, q1.
  const std::vector<Brand> second_default = {
      {"q1", "A", "#1", false}, {"q2", "B", "#2", true}, {"q3", "C", "#3", true}};
  const std::vector<Brand> no_default = {{"q1", "A", "#1", false}, {"q2", "B", "#2", false}};
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::vector<Brand> brands;
    std::string expected;
  };
  const Case cases[] = {
      {"id with spaces before and a line break after", "  q1\n", second_default, "q1"},
      {"exact id", "q3", second_default, "q3"},
      {"unknown id: the first default brand", "gone", second_default, "q2"},
      {"unknown id, no default: the first brand", "gone", no_default, "q1"},
      {"id in another letter case", "Q1", no_default, "q1"},
      {"no file", std::nullopt, second_default, "q2"},
      {"empty file", "", no_default, "q1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "record-quib";
    if (c.file) write_file(path, *c.file);
    // Reading and choosing are separate steps: the result of the read goes straight into the
    // choice, also when there is no file, and the choice then falls back to the default brand or
    // the first one.
    EXPECT_EQ(klavora::app::choose_record_brand(klavora::app::read_record_brand_file(path), c.brands), c.expected);
  }
}

TEST(RecordBrand, FileHoldsTheIdBytesOnly) {
  TempDir dir;
  ASSERT_TRUE(klavora::app::save_record_brand_file(dir / "record-quib", "q2"));
  // No line break is written, though the reader accepts one, as the cases above show.
  EXPECT_EQ(read_file(dir / "record-quib"), "q2");
}

TEST(StoredFiles, NeedsSigninFromTheSessionEndedMarker) {
  struct Case {
    const char* what;
    std::optional<std::string> account;
    bool marker;
    bool expected;
  };
  // Signing in is asked for only when the marker is there and no account can be read. A damaged
  // account file counts as no account, so the marker still takes effect; a good one overrides the
  // marker.
  const Case cases[] = {
      {"no account, marker", std::nullopt, true, true},
      {"damaged account, marker", "{\"access_token\":", true, true},
      {"account, marker", kSampleAccount, true, false},
      {"no account, no marker", std::nullopt, false, false},
      {"account, no marker", kSampleAccount, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.account) write_file(dir / "account.json", *c.account);
    if (c.marker) write_file(dir / "session-ended", "");
    auto stored = klavora::app::load_stored_files(dir.path());
    EXPECT_EQ(stored.needs_signin, c.expected);
    // Only the cases with the sample text should load an account. A missing text compares unequal
    // to any string, so that case expects none.
    EXPECT_EQ(stored.account.has_value(), c.account == std::string(kSampleAccount));
  }
  EXPECT_TRUE(klavora::app::needs_signin_at_start(std::nullopt, Marker::present));
  EXPECT_FALSE(klavora::app::needs_signin_at_start(sample_tokens(), Marker::present));
}

TEST(StoredFiles, LoadsEverythingWithDefaults) {
  TempDir dir;
  auto stored = klavora::app::load_stored_files(dir.path());
  EXPECT_EQ(stored.settings, klavora::app::Settings{});
  ASSERT_EQ(stored.brands.size(), 1u);
  EXPECT_EQ(stored.brands[0], klavora::app::fallback_brand());
  // The record brand is chosen from the loaded brands, here the fallback list, so it names a brand
  // that exists even in an empty folder.
  EXPECT_EQ(stored.record_brand_id, "personal");
  EXPECT_FALSE(stored.account);
  EXPECT_FALSE(stored.needs_signin);
  EXPECT_TRUE(fs::is_empty(dir.path()));  // loading writes nothing

  // Neither brand is marked as default, so without the record-quib file the choice would be q1.
  // Getting q2 shows that the file was read and its white space trimmed.
  write_file(dir / "brands.json", R"([{"id":"q1","name":"A","accent":"#1"},{"id":"q2","name":"B","accent":"#2"}])");
  write_file(dir / "record-quib", " q2 \n");
  write_file(dir / "settings.json", R"({"fps": 60})");
  stored = klavora::app::load_stored_files(dir.path());
  EXPECT_EQ(stored.record_brand_id, "q2");
  EXPECT_EQ(stored.settings.fps, 60u);
}

// Both folders are siblings under one root and neither exists until a test writes into it. The
// migration is given only data() and has to find the older folder beside it.
class Migration : public ::testing::Test {
 protected:
  fs::path data() const { return root_.path() / "com.orvendel.klavora"; }
  fs::path older() const { return root_.path() / "com.orvendel.tessil"; }
  TempDir root_;
};

TEST_F(Migration, FirstStartCopiesBothFiles) {
  // These are not real captures or brands. The migration copies bytes without parsing them, so any
  // text will do.
  write_file(older() / "captures.json", "[1]");
  write_file(older() / "brands.json", "[2]");
  klavora::app::migrate_from_older_identifier(data());
  EXPECT_EQ(read_file(data() / "captures.json"), "[1]");
  EXPECT_EQ(read_file(data() / "brands.json"), "[2]");
  // The data folder did not exist before, so its owner-only mode comes from the migration that
  // created it.
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(read_file(older() / "captures.json"), "[1]");  // the older folder is left alone
}

TEST_F(Migration, NothingIsCopiedWhenCapturesExist) {
  write_file(data() / "captures.json", "[]");
  write_file(older() / "captures.json", "[1]");
  write_file(older() / "brands.json", "[2]");
  klavora::app::migrate_from_older_identifier(data());
  EXPECT_EQ(read_file(data() / "captures.json"), "[]");
  EXPECT_FALSE(fs::exists(data() / "brands.json"));
}

TEST_F(Migration, OlderBrandsReplaceCurrentOnesWhenCapturesAreMissing) {
  write_file(data() / "brands.json", "[\"new\"]");
  write_file(older() / "captures.json", "[1]");
  write_file(older() / "brands.json", "[\"old\"]");
  // With a slash at the end, parent_path() of a std::filesystem path gives the folder itself and
  // not the one above. The sibling must be found all the same.
  klavora::app::migrate_from_older_identifier(data().string() + "/");
  EXPECT_EQ(read_file(data() / "captures.json"), "[1]");
  EXPECT_EQ(read_file(data() / "brands.json"), "[\"old\"]");
}

TEST_F(Migration, NoOlderFolderChangesNothing) {
  klavora::app::migrate_from_older_identifier(data());
  // With nothing to copy, even the empty data folder must not be created.
  EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
