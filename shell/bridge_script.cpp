#include "shell.h"

namespace kinlet::shell {

// Every page of the bundle gets the bridge before its own scripts run. Replies come back as one JSON
// text {"ok":bool,"value":...} so the page decides resolve or reject itself: failures reject with the
// error string exactly as the backend gave it.
std::string bridge_script(std::string_view page_globals_json) {
  std::string script = R"JS((() => {
  const globals = )JS";
  script += page_globals_json;
  script += R"JS(;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kinlet;
  const listeners = new Map();
  const invoke = (name, args) => {
    if (!handler) return Promise.reject('the native channel is not available');
    const message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  };
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event)?.delete(callback);
  };
  const dispatch = (event, payload) => {
    for (const callback of Array.from(listeners.get(event) ?? [])) {
      try { callback(payload); } catch (error) { console.error('event listener error:', error); }
    }
  };
  Object.defineProperty(window, '__KINLET__', {
    value: Object.freeze({ ...globals, invoke, listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();)JS";
  return script;
}

}  // namespace kinlet::shell
