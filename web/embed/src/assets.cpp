/*
 * Answers page requests from the embedded table. A request path is trimmed, decoded and tried
 * under a few keys by binary search, with the main page as the last resort; the entry found is
 * then decompressed into a fresh string. The table itself is only read, and nothing decompressed
 * is cached, so each request pays for its own decoding.
 */
#include "klavora/web/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <span>
#include <string>

#include "generated.h"
#include "klavora/base/log.h"

namespace klavora::web {
namespace {

constexpr std::string_view k_target = "klavora_web::assets";
constexpr std::string_view k_page_key = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" becomes "A", while "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* AssetTable::find(std::string_view key) const noexcept {
  // Binary search relies on the entries being sorted by the same byte order that string_view
  // compares with; an entry out of order could be missed.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

const Asset* AssetTable::resolve(std::string_view request_path, bool* fell_back) const {
  if (fell_back) *fell_back = false;
  std::string_view trimmed = request_path;
  // Trimmed before decoding, so just a literal slash counts here, not one written as "%2F". For
  // "/help/" the keys tried are "/help", "/help.html" and "/help/index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::string key = "/" + path;
  if (const Asset* hit = find(key)) return hit;
  if (const Asset* hit = find(key + ".html")) return hit;
  if (const Asset* hit = find(key + "/index.html")) return hit;

  const Asset* page = find(k_page_key);
  if (page) {
    // Set only when the page stands in; a direct request for "/index.html" leaves it false.
    if (fell_back) *fell_back = true;
    log::info(k_target, "asset not found, serving the page", {{"path", key}});
  }
  return page;
}

Result<Served> AssetTable::serve(std::string_view request_path) const {
  bool fell_back = false;
  const Asset* asset = resolve(request_path, &fell_back);
  if (!asset) return fail("no page in the asset table");
  auto body = decompress(*asset);
  if (!body) return fail(body.error());
  return Served{std::string(asset->key), std::string(asset->content_type), std::move(*body), fell_back};
}

const AssetTable& embedded_assets() {
  static const AssetTable table(std::span<const Asset>(generated::assets, generated::asset_count));
  return table;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.plain_size_bytes, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written. Data too long
  // for the buffer fails in the decoder, and data that is too short is caught by the size
  // comparison.
  std::size_t decoded_size = out.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size_bytes) {
    return fail("corrupt asset: " + std::string(asset.key));
  }
  return out;
}

Result<Served> serve(std::string_view request_path) { return embedded_assets().serve(request_path); }

}  // namespace klavora::web
