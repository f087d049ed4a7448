#pragma once
// The web front end, embedded in the program: every file of the built page (index.html, its script
// bundle, its stylesheet, the lazily loaded window chunk) stored Brotli-compressed in a read-only
// table that the build generates. The shell serves the page to every window from here.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::web {

// One embedded file.
struct Asset {
  std::string_view key;                      // absolute path, e.g. "/index.html", "/assets/index-x1y2.js"
  std::string_view content_type;             // from the file's extension, e.g. "text/html"
  std::span<const std::uint8_t> compressed;  // the file's bytes, Brotli-compressed
  std::size_t plain_size_bytes = 0;          // size after decompression
};

// What the shell answers a page request with.
struct Served {
  std::string key;           // the table entry that answered (e.g. "/index.html")
  std::string content_type;  // its content type
  std::string body;          // the decompressed file
  bool fell_back = false;    // true when the path was unknown and the page itself answers
};

// A table of assets sorted by key (byte order), keys unique. Lookups allocate nothing.
class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> sorted_entries) : entries_(sorted_entries) {}

  std::span<const Asset> entries() const { return entries_; }

  // Exact lookup by key ("/index.html"); nullptr when there is no such file.
  const Asset* find(std::string_view key) const noexcept;

  // The entry that answers a request path (the path part of the address, without query or
  // fragment), by these rules:
  //   1. remove one trailing "/", percent-decode (a malformed escape stays as it is), drop one
  //      leading "/"; an empty path means "index.html";
  //   2. look up "/" + path; then "/" + path + ".html"; then "/" + path + "/index.html";
  //   3. otherwise the page "/index.html" answers (and a log line says so).
  // nullptr only when the table holds no "/index.html".
  const Asset* resolve(std::string_view request_path, bool* fell_back = nullptr) const;

  // resolve() plus decompression. Fails with "no page in the asset table" or a decompression error.
  Result<Served> serve(std::string_view request_path) const;

 private:
  std::span<const Asset> entries_;
};

// The table compiled into this program: the front-end build's output, or the small fallback page
// when the program was built without the front end.
const AssetTable& embedded_assets();

// The asset's bytes, decompressed. Fails with "corrupt asset: <key>" when the stored bytes do not
// decompress to exactly the recorded size.
Result<std::string> decompress(const Asset& asset);

// embedded_assets().serve(request_path): what the shell's application scheme answers.
Result<Served> serve(std::string_view request_path);

// The content type for a file name or path, from its extension (letter case ignored);
// "application/octet-stream" when the extension is unknown.
std::string_view content_type_for(std::string_view path);

// Percent-decodes a URL path: "%XX" with two hexadecimal digits becomes that byte; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace klavora::web
