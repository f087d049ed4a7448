// The embedded front end: lookup rules of the asset table, and the table the build produced against
// the folder it was packed from (the front-end build's output, or the fallback page).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "klavora/base/log.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/web/assets.h"

namespace fs = std::filesystem;
using klavora::web::Asset;
using klavora::web::AssetTable;

namespace {

// Keeps every log event of the process so tests can look for theirs.
class RecordingSink : public klavora::log::Sink {
 public:
  // Owns its strings because write() receives only views of the target and message. The level is
  // dropped, as no test here looks at it.
  struct Event {
    std::string target, message;
    std::map<std::string, std::string> fields;
  };
  bool enabled(std::string_view, klavora::log::Level) const override { return true; }
  void write(std::string_view target, klavora::log::Level, std::string_view message,
             const klavora::log::Fields& fields) override {
    Event e{std::string(target), std::string(message), {}};
    // A key logged twice in one event keeps its last value.
    for (const auto& f : fields) e.fields[f.key] = f.value;
    // The event is built before the lock is taken, so the mutex is held only for the append.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  // Hands out a copy made under the lock, so a test can walk it while other threads log, and a
  // later clear() leaves it alone.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Installs the sink on the first call and returns the same one afterwards; events logged before
// that call are not kept. The log module takes ownership, so the raw pointer has to be read before
// the move empties `owned`.
RecordingSink& log_sink() {
  static RecordingSink* sink = [] {
    auto owned = std::make_unique<RecordingSink>();
    auto* raw = owned.get();
    EXPECT_TRUE(klavora::log::install(std::move(owned)));
    return raw;
  }();
  return *sink;
}

// A hand-made table for the lookup rules; the stored bytes are never decompressed here.
constexpr std::uint8_t k_dummy[] = {0};
// Both the key and the stored bytes are views: pass literals or other static storage, as k_dummy
// is, or the entry dangles.
constexpr Asset entry(std::string_view key) { return Asset{key, "text/plain", {k_dummy, 1}, 1}; }

// Keys stand in ascending byte order, as the packed table's must: the space in "/a b.txt" (0x20)
// sorts before the "b" of "/about.html", and "/guide" before the longer "/guide.html". Keep that
// order when adding an entry.
constexpr std::array k_fixture = {
    entry("/a b.txt"), entry("/about.html"), entry("/assets/app-1.js"), entry("/docs/index.html"),
    entry("/guide"),   entry("/guide.html"), entry("/index.html"),
};

fs::path packed_dir() { return fs::path(KLAVORA_WEB_PACKED_DIR); }

// Maps each regular file below `root` to its content, under the key the asset table would use: "/"
// plus the relative path. generic_string() gives forward slashes on every platform, so
// "assets\app.js" on Windows still becomes "/assets/app.js".
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files["/" + fs::relative(e.path(), root).generic_string()] = klavora::testing::read_file(e.path());
    }
  }
  return files;
}

}  // namespace

TEST(AssetLookup, RequestPathsFollowTheRules) {
  const AssetTable table(k_fixture);
  struct Case {
    std::string_view request;
    std::string_view key;
    bool fell_back;
  };
  // The rules apply in sequence: decode, drop one trailing "/", then try the exact key, ".html",
  // "/index.html" and last the page. "/about/" becomes "/about", misses as an exact key and hits
  // "/about.html". "/index.html//" becomes "/index.html/", which matches nothing, so the page
  // answers with the flag set.
  const Case cases[] = {
      {"", "/index.html", false},
      {"/", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"index.html", "/index.html", false},
      {"/index.html/", "/index.html", false},  // one trailing "/" goes
      {"/assets/app-1.js", "/assets/app-1.js", false},
      {"/%61ssets/app%2D1.js", "/assets/app-1.js", false},  // percent-decoded
      {"/%61ssets%2fapp-1.js", "/assets/app-1.js", false},  // an encoded "/" too
      {"/a%20b.txt", "/a b.txt", false},
      {"/about", "/about.html", false},  // then ".html"
      {"/about/", "/about.html", false},
      {"/docs", "/docs/index.html", false},  // then "/index.html"
      {"/docs/", "/docs/index.html", false},
      {"/guide", "/guide", false},           // an exact key wins over ".html"
      {"/missing.js", "/index.html", true},  // else the page
      {"/assets/", "/index.html", true},
      {"/index.html//", "/index.html", true},  // only one trailing "/" goes
      {"/%zz", "/index.html", true},           // a malformed escape stays as it is
      {"/about%", "/index.html", true},
      {"/ABOUT.html", "/index.html", true},  // keys match byte for byte
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so the case passes only if resolve() writes
    // the flag on hits and on fallbacks alike.
    bool fell_back = !c.fell_back;
    const Asset* hit = table.resolve(c.request, &fell_back);
    ASSERT_NE(hit, nullptr) << c.request;
    EXPECT_EQ(hit->key, c.key) << "request " << c.request;
    EXPECT_EQ(fell_back, c.fell_back) << "request " << c.request;
  }
}

TEST(AssetLookup, UnknownPathLogsThatThePageAnswers) {
  auto& sink = log_sink();
  // The sink is shared by the whole process, and earlier tests may have left events in it.
  sink.clear();
  const AssetTable table(k_fixture);
  ASSERT_EQ(table.resolve("/favicon.ico")->key, "/index.html");
  const auto events = sink.events();
  // Must stop the test on a mismatch, since events[0] is read next.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "klavora_web::assets");
  EXPECT_EQ(events[0].fields.at("path"), "/favicon.ico");

  sink.clear();
  // A hit through the ".html" rule is no fallback, so it must log nothing.
  table.resolve("/about");
  EXPECT_TRUE(sink.events().empty());
}

TEST(AssetLookup, ExactLookupByKey) {
  const AssetTable table(k_fixture);
  for (const auto& e : k_fixture) {
    const Asset* hit = table.find(e.key);
    ASSERT_NE(hit, nullptr) << e.key;
    // Compares addresses, not contents: the table has to refer to the caller's array, which
    // therefore must outlive it.
    EXPECT_EQ(hit, &e);  // the table's own entry, nothing copied
  }
  // find() applies none of the request rules: no added "/", no ".html", no page for "/".
  // "/index.htmlx" and "/a" would show a lookup that matches on prefixes.
  for (std::string_view miss : {"index.html", "/about", "/docs", "/", "", "/index.htmlx", "/a"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
}

TEST(AssetLookup, TableWithoutPageHasNothingToFallBackTo) {
  constexpr std::array entries = {entry("/assets/app-1.js")};
  const AssetTable table(entries);
  // Set to true beforehand, so the check below proves that resolve() clears the flag when it finds
  // nothing at all.
  bool fell_back = true;
  EXPECT_EQ(table.resolve("/nope", &fell_back), nullptr);
  EXPECT_FALSE(fell_back);
  const auto served = table.serve("/nope");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "no page in the asset table");
}

TEST(AssetLookup, CorruptStoredBytesAreAnError) {
  constexpr std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  const Asset broken{"/broken.js", "text/javascript", {garbage, sizeof garbage}, 10};
  const auto out = klavora::web::decompress(broken);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "corrupt asset: /broken.js");

  // Real stored bytes with a wrong recorded size are refused too.
  const Asset* page = klavora::web::embedded_assets().find("/index.html");
  ASSERT_NE(page, nullptr);
  // One byte less and one byte more than the true size: decompression must yield exactly the
  // recorded number of bytes, neither cutting the output nor accepting a short one.
  for (std::size_t size : {page->plain_size_bytes - 1, page->plain_size_bytes + 1}) {
    // Works on a copy, because the entry found belongs to the embedded table that other tests
    // read.
    Asset wrong = *page;
    wrong.plain_size_bytes = size;
    EXPECT_FALSE(klavora::web::decompress(wrong)) << size;
  }
}

TEST(ContentTypes, ByExtension) {
  // The extension is matched without regard to case and comes from the last path segment only: the
  // dot in "/dir.d/file" belongs to a folder, and the leading dot of "/.hidden" starts no
  // extension. Anything unknown is "application/octet-stream".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BrPOoFuX.js", "text/javascript"},
      {"/assets/APP.JS", "text/javascript"},
      {"/assets/index-BnT7R55g.css", "text/css"},
      {"/icons/mark.svg", "image/svg+xml"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(klavora::web::content_type_for(path), type) << path;
}

TEST(PercentDecode, EscapesAndMalformedInput) {
  using klavora::web::percent_decode;
  EXPECT_EQ(percent_decode("%41%62%2f%2F"), "Ab//");
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%E2%8C%98"), "\xE2\x8C\x98");
  // The expected string is built by count, since a "\0" literal would convert to an empty string.
  EXPECT_EQ(percent_decode(std::string_view("%00", 3)), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%4g"), "%zz%4g");
  // The first "%" is followed by "%4", which is no hex pair, so it is kept alone and decoding
  // resumes at the very next character, where "%41" gives "A".
  EXPECT_EQ(percent_decode("%%41"), "%A");
}

TEST(EmbeddedAssets, TableHoldsExactlyThePackedFolder) {
  const auto files = files_under(packed_dir());
  ASSERT_TRUE(files.count("/index.html")) << packed_dir();
  const auto entries = klavora::web::embedded_assets().entries();

  std::vector<std::string> keys;
  for (const auto& e : entries) keys.emplace_back(e.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // is_sorted() accepts equal neighbours, so this second check is what rules out duplicate keys.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

  // Equal counts, together with unique keys that are each found in the folder below, prove that
  // both sides hold the same set; no loop over the files is needed.
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& e : entries) {
    const auto file = files.find(std::string(e.key));
    ASSERT_NE(file, files.end()) << e.key;
    const auto plain = klavora::web::decompress(e);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, file->second) << e.key;
    // Small files may grow when compressed, but by at most 15 bytes: a 100-byte file may take up
    // to 115.
    EXPECT_LT(e.compressed.size(), e.plain_size_bytes + 16) << e.key;
    EXPECT_EQ(e.content_type, klavora::web::content_type_for(e.key));
  }
}

TEST(EmbeddedAssets, ServesThePageAndItsFiles) {
  const auto files = files_under(packed_dir());
  for (std::string_view request : {"", "/", "/index.html", "index.html"}) {
    const auto served = klavora::web::serve(request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_EQ(served->body, files.at("/index.html"));
    EXPECT_FALSE(served->fell_back);
  }

  // Every file the page refers to is served with a type the web view accepts for it.
  const auto& page = files.at("/index.html");
  // Group 1 is the attribute and group 2 the path. The raw string needs its own delimiter because
  // the pattern itself contains `)"`, which would end a plain one.
  const std::regex ref(R"re((src|href)="(/assets/[^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), ref); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[2];
    const auto served = klavora::web::serve(path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_FALSE(served->fell_back) << path;
    EXPECT_EQ(served->body, files.at(path));
    // A "src" reference must be a script and any other match, an "href", a stylesheet.
    EXPECT_EQ(served->content_type, (*it)[1] == "src" ? "text/javascript" : "text/css") << path;
    ++refs;
  }
  EXPECT_EQ(refs, 2) << "the page loads one script and one stylesheet";
}

TEST(EmbeddedAssets, UnknownPathGivesThePage) {
  for (std::string_view request : {"/no/such/file.js", "/settings", "/assets/window-missing.js"}) {
    const auto served = klavora::web::serve(request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, "/index.html") << request;
    // The type is that of the page delivered, even where the request ended in ".js".
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_TRUE(served->fell_back);
    EXPECT_EQ(served->body, files_under(packed_dir()).at("/index.html"));
  }
}

TEST(EmbeddedAssets, FrontEndBuildHasItsExpectedShape) {
  // The folder's name tells which input was packed; only a folder called "dist" has the layout
  // checked below.
  if (packed_dir().filename() != "dist") GTEST_SKIP() << "built with the fallback page";
  // One page, one script bundle, one stylesheet and the lazily loaded window chunk.
  std::vector<std::string> keys;
  for (const auto& e : klavora::web::embedded_assets().entries()) keys.emplace_back(e.key);
  // Has to hold before keys[0] to keys[3] are read.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].rfind("/assets/index-", 0), 0u);
  EXPECT_EQ(keys[1].rfind("/assets/index-", 0), 0u);
  EXPECT_EQ(keys[2].rfind("/assets/window-", 0), 0u);
  EXPECT_EQ(keys[3], "/index.html");
  // The script and the stylesheet share the prefix "/assets/index-", so the rest of their names
  // decides which sorts first; the extension picks the script.
  const auto bundle = klavora::web::serve(keys[0].ends_with(".js") ? keys[0] : keys[1]);
  ASSERT_TRUE(bundle);
  // The bundle loads the window chunk by its built name.
  EXPECT_NE(bundle->body.find(keys[2].substr(std::string("/assets/").size())), std::string::npos);
}
