#include "klavora/config/app_context.h"

#include "klavora/config/deployment.h"
#include "klavora/config/origin.h"

namespace klavora::config {

static std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Result<AppContext> build_app_context() {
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

  c.service_origin = strip_slash(deployment::kServiceOrigin);
  c.signin_issuer = strip_slash(deployment::kSigninIssuer);
  c.signin_client_id = deployment::kSigninClientId;
  if (!is_allowed_origin(c.service_origin)) return fail("service origin must use https: " + c.service_origin);
  if (!is_allowed_origin(c.signin_issuer)) return fail("sign-in issuer must use https: " + c.signin_issuer);

  c.updater.endpoints = {c.service_origin + "/releases/latest.json"};
  c.updater.public_key = deployment::kUpdatePublicKey;
  return c;
}

}  // namespace klavora::config
