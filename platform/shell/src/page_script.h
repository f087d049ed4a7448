#pragma once
// The script object injected into every page at document start: `window.__KLAVORA__`.
//   invoke(cmd, args)            -> Promise of the command's answer; rejects with the error text
//   transformCallback(fn, once)  -> callback id;  unregisterCallback(id)
//   convertFileSrc(path, proto)  -> "asset://localhost/<percent-encoded path>"
// Events arrive through __deliver(event, payloadJsonText), called by the shell with its arguments
// passed as values (never spliced into script text).
namespace klavora::shell {
extern const char* const kPageScript;
}
