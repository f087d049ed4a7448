#include "klavora/config/app_context.h"

#include <optional>
#include <regex>

#include "klavora/config/deployment.h"

namespace klavora::config {

namespace {

// The scheme and host part of an address: "https://host[:port]", or "http://" to a loopback host.
const std::regex& secure_base() {
  static const std::regex base(
      R"(^(https://[^/\s?#]+|http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|\[::1\])(:\d{1,5})?))");
  return base;
}

// What follows the host in `address`, when the host part is acceptable.
std::optional<std::string> after_secure_base(const std::string& address) {
  std::smatch m;
  if (!std::regex_search(address, m, secure_base())) return std::nullopt;
  std::string rest = m.suffix().str();
  // "http://127.0.0.1.example.com" is not a loopback host: the host must end where the match ends.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  return rest;
}

}  // namespace

bool is_allowed_origin(const std::string& origin) {
  auto rest = after_secure_base(origin);
  return rest && (rest->empty() || *rest == "/");
}

bool is_allowed_issuer(const std::string& issuer) {
  static const std::regex path(R"(^(/[^\s?#]*)?$)");
  auto rest = after_secure_base(issuer);
  return rest && std::regex_match(*rest, path);
}

static std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string content_security_policy(const std::string& service_origin) {
  // "app:" is the page scheme, "asset:" local files inside the asset scope. No inline or evaluated
  // script; inline styles stay allowed (the views set style attributes).
  return "default-src 'none'; script-src app:; style-src app: 'unsafe-inline'; img-src app: asset: data: blob: " +
         service_origin + "; media-src app: asset: blob:; font-src app: data:; connect-src app: asset:; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

Deployment compiled_deployment() {
  return {deployment::kServiceOrigin, deployment::kSigninIssuer, deployment::kSigninClientId,
          deployment::kUpdatePublicKey};
}

Result<AppContext> build_app_context() { return build_app_context(compiled_deployment()); }

Result<AppContext> build_app_context(const Deployment& deployment) {
  AppContext c;
  c.product_name = kProductName;
  c.version = kProductVersion;
  c.identifier = kIdentifier;

  DeclaredWindow tray;
  tray.label = "tray";
  tray.url = "index.html";
  tray.title = "Klavora";
  tray.width = 330;
  tray.height = 560;
  tray.visible = false;
  tray.focused = false;
  tray.resizable = false;
  tray.decorations = false;
  tray.transparent = true;
  tray.always_on_top = true;
  tray.skip_taskbar = true;
  c.windows.push_back(tray);

  c.asset_scope = {"$APPDATA/thumbs/**", "$APPDATA/thumbs/*", "$PICTURE/**", "$VIDEO/**"};

  // Each refusal says which rule the value breaks. The service origin is a scheme and host only; the
  // sign-in issuer may carry a path ("https://host/realms/klavora/").
  if (!after_secure_base(deployment.service_origin))
    return fail("service origin must use https (http only to a loopback address): " + deployment.service_origin);
  if (!is_allowed_origin(deployment.service_origin))
    return fail("service origin must be a scheme and host without a path: " + deployment.service_origin);
  if (!after_secure_base(deployment.signin_issuer))
    return fail("sign-in issuer must use https (http only to a loopback address): " + deployment.signin_issuer);
  if (!is_allowed_issuer(deployment.signin_issuer))
    return fail("sign-in issuer must be an address without white space, query or fragment: " + deployment.signin_issuer);
  c.service_origin = strip_slash(deployment.service_origin);
  c.signin_issuer = strip_slash(deployment.signin_issuer);
  c.signin_client_id = deployment.signin_client_id;
  c.content_security_policy = content_security_policy(c.service_origin);

  c.updater.endpoints = {c.service_origin + "/releases/latest.json"};
  c.updater.public_key = deployment.update_public_key;
  return c;
}

}  // namespace klavora::config
