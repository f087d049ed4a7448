#include "klavora/config/app_context.h"

#include "klavora/config/deployment.h"
#include "klavora/config/origin.h"

namespace klavora::config {

static std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string content_security_policy(const std::string& service_origin) {
  // "app:" is the page scheme, "asset:" local files inside the asset scope. No inline or evaluated
  // script; inline styles stay allowed (the views set style attributes). Pictures may come from any
  // https host: the service hands out poster addresses on other hosts (a CDN). Only pictures: scripts,
  // styles and connections stay our own.
  return "default-src 'none'; script-src app:; style-src app: 'unsafe-inline'; img-src app: asset: data: blob: " +
         service_origin +
         " https:; media-src app: asset: blob:; font-src app: data:; connect-src app: asset:; "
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
  if (!has_allowed_base(deployment.service_origin))
    return fail("service origin must use https (http only to a loopback address): " + deployment.service_origin);
  if (!is_allowed_origin(deployment.service_origin))
    return fail("service origin must be a scheme and host without a path: " + deployment.service_origin);
  if (!has_allowed_base(deployment.signin_issuer))
    return fail("sign-in issuer must use https (http only to a loopback address): " + deployment.signin_issuer);
  if (!is_allowed_issuer(deployment.signin_issuer))
    return fail("sign-in issuer must be an address without white space, query or fragment: " +
                deployment.signin_issuer);
  c.service_origin = strip_slash(deployment.service_origin);
  c.signin_issuer = strip_slash(deployment.signin_issuer);
  c.signin_client_id = deployment.signin_client_id;
  c.content_security_policy = content_security_policy(c.service_origin);

  c.updater.endpoints = {c.service_origin + "/releases/latest.json"};
  c.updater.public_key = deployment.update_public_key;
  return c;
}

}  // namespace klavora::config
