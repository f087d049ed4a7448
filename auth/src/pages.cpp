/*
 * Builds the page shown when a sign-in ends. done_page picks the texts for the outcome, and page
 * wraps them in a shared layout with the style sheet inline, so the browser needs no further
 * request to draw it.
 */
#include "klavora/auth/sign_in.h"

namespace klavora::auth {
namespace {

// The class names "wm" and "o" are used by the markup in page and kWordMark; rename them together.
constexpr const char* kStyle =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#17191C;"
    "color:#F2F3F4;font-family:-apple-system,'Helvetica Neue',Arial,sans-serif;text-align:center}"
    "main{max-width:440px;padding:40px 24px}"
    "h1{color:#FFE9F5;font-size:26px;letter-spacing:-.02em;margin:0 0 10px}"
    "p{color:#B9BDC1;line-height:1.55;margin:0}"
    ".o{color:#EC008C;text-shadow:0 0 18px rgba(236,0,140,.65)}"
    ".wm{font-weight:700;font-size:18px;color:#FFE9F5;margin-bottom:28px}";

// The product's word mark: its letter "o" in the accent colour.
constexpr const char* kWordMark = "Klav<span class=\"o\">o</span>ra";

// Title and message go into the HTML unescaped, so they must be fixed texts that are valid as
// markup, as those in done_page are. The title is used twice, for the tab and the heading.
std::string page(const std::string& title, const std::string& message) {
  std::string html;
  html += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  html += "<title>" + title + " \u00B7 Klavora</title>";
  html += std::string("<style>") + kStyle + "</style></head>";
  html += std::string("<body><main><div class=\"wm\">") + kWordMark + "</div>";
  html += "<h1>" + title + "</h1><p>" + message + "</p></main></body></html>";
  return html;
}

}  // namespace

std::string done_page(PageKind kind) {
  if (kind == PageKind::success) {
    return page("You're signed in",
                "Klavora is connected to your account. You can close this tab and go back to the tray.");
  }
  return page("Sign-in didn't finish", "Nothing changed. Go back to Klavora and try again.");
}

}  // namespace klavora::auth
