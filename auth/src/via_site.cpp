/*
 * Builds a link to the site's page that carries the authorization URL as a parameter, or returns
 * that URL unchanged if the site does not parse.
 */
#include "klavora/auth/http.h"
#include "klavora/auth/sign_in.h"
#include "url.h"

namespace klavora::auth {

std::string via_site(const std::string& site, const std::string& claim_id, const std::string& authorize_url) {
  auto url = Url::parse(without_trailing_slashes(site) + "/auth/app");
  if (!url) return authorize_url;
  return url->text_with_query(form_body({{"claim", claim_id}, {"go", authorize_url}}));
}

}  // namespace klavora::auth
