#pragma once
// Which links the program treats as web addresses: the only ones it opens in the browser, copies to
// the clipboard or stores as a capture's share link.
#include <string_view>

namespace klavora {

// True for an absolute web address: "http://" or "https://" (scheme in any letter case), a host that
// is not empty, and no white space or control character anywhere. Anything else (a file path, a
// "file:" or "javascript:" address, a relative or damaged link) is never opened or copied as a link.
bool is_web_link(std::string_view url);

}  // namespace klavora
