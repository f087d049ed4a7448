/*
 * Turns the body of an update feed into a FeedEntry, or into an error that names the field at
 * fault. The entry is filled in only after the strict JSON parse, the field reads and the version
 * check have passed, so a caller gets a complete entry or none.
 */
#include "klavora/updater/feed.h"

#include "klavora/base/json.h"
#include "klavora/updater/version.h"

namespace klavora::updater {

Result<FeedEntry> parse_feed(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return fail("the update feed is not JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("the update feed is not a JSON object");
  FeedEntry entry;
  auto version = json::get_string(*parsed, "version");
  auto url = json::get_string(*parsed, "url");
  auto signature = json::get_string(*parsed, "signature");
  auto notes = json::get_opt_string(*parsed, "notes");
  auto date = json::get_opt_string(*parsed, "pub_date");
  if (!version) return fail("the update feed has no version: " + version.error());
  if (!url) return fail("the update feed has no package address: " + url.error());
  if (!signature) return fail("the update feed has no signature: " + signature.error());
  if (!notes) return fail("the update feed's notes are unreadable: " + notes.error());
  if (!date) return fail("the update feed's date is unreadable: " + date.error());
  // Refused here because is_newer answers false for text it can't parse, which would make a
  // malformed version look like "no update".
  if (!parse_version(*version)) return fail("the update feed's version is not a version: " + *version);
  entry.version = *version;
  entry.url = *url;
  entry.signature = *signature;
  entry.notes = *notes;
  entry.pub_date = *date;
  return entry;
}

}  // namespace klavora::updater
