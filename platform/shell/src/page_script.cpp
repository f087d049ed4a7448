/*
 * Holds the script that gives a page its command calls and events. A call goes out as JSON text
 * through the WebKit message handler, and the answer comes back as JSON text too; answers to
 * listen also fill the table that __deliver walks when an event arrives.
 */
#include "page_script.h"

namespace klavora::shell {

// A listener is two ids: if transformCallback gave 3 and listen answers 7, the event's map holds 7
// -> 3, and __deliver looks up 3 in `callbacks`. It walks a copy of the entries, so a callback may
// add or drop listeners meanwhile. A `once` callback is removed before it runs, so an event
// delivered from inside it cannot run it again.
const char* const kPageScript = R"JS((() => {
  if (window.__KLAVORA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.klavora;
  if (!handler) return;
  const callbacks = new Map();
  const listeners = new Map();  // event name -> Map(listener id -> callback id)
  let nextCallback = 1;

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }

  async function invoke(cmd, args) {
    const call = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    let text;
    try {
      text = await handler.postMessage(JSON.stringify(call));
    } catch (e) {
      throw (e && e.message !== undefined) ? String(e.message) : String(e);
    }
    const answer = JSON.parse(text);
    if (!answer.ok) throw answer.error;
    if (call.cmd === 'plugin:event|listen') {
      let byId = listeners.get(call.args.event);
      if (!byId) { byId = new Map(); listeners.set(call.args.event, byId); }
      byId.set(answer.value, call.args.handler);
    } else if (call.cmd === 'plugin:event|unlisten') {
      const byId = listeners.get(call.args.event);
      if (byId) byId.delete(call.args.eventId);
    }
    return answer.value;
  }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
  }

  function __deliver(event, payloadText) {
    const byId = listeners.get(event);
    if (!byId) return;
    const payload = JSON.parse(payloadText);
    for (const [id, cb] of Array.from(byId.entries())) {
      const entry = callbacks.get(cb);
      if (!entry) continue;
      if (entry.once) callbacks.delete(cb);
      try { entry.fn({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__KLAVORA__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, convertFileSrc, __deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

}  // namespace klavora::shell
