/*
 * Builds the two scripts the shell puts into pages. The core script defines a frozen
 * window.__KORVANE__ whose invoke posts { cmd, args } through the WebKit ipc message handler, plus
 * a numbered handler registry that the event service reaches through dispatch. The open-links
 * script needs that core object and returns early without it, so it must run after the core
 * script; it sends target="_blank" web, mail and telephone links to plugin:shell|open.
 */
#include "page_scripts.hpp"

namespace shell {

const std::string& core_page_script() {
    // The function-local static is built once, on the first call, and every caller gets a
    // reference to the same string. The script itself returns early when __KORVANE__ already
    // exists or the ipc handler is absent, so a second run, or a page without the bridge, changes
    // nothing.
    static const std::string script = R"JS((function () {
  if (window.__KORVANE__) return;
  var ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) return;
  Object.defineProperty(window, '__KORVANE__', {
    value: Object.freeze({
      invoke: function (cmd, args) { return ipc.postMessage({ cmd: cmd, args: args || {} }); }
    })
  });
  // Event handlers by number: register(fn) gives the number that
  // plugin:event|listen takes; the shell delivers an emitted event by
  // evaluating dispatch(number, { event, id, payload }) in this page.
  var handlers = new Map();
  var nextHandler = 1;
  Object.defineProperty(window, '__KORVANE_EVENTS__', {
    value: Object.freeze({
      register: function (fn) {
        if (typeof fn !== 'function') throw new TypeError('an event handler must be a function');
        var id = nextHandler++;
        handlers.set(id, fn);
        return id;
      },
      unregister: function (id) { handlers.delete(id); },
      dispatch: function (id, event) {
        var fn = handlers.get(id);
        if (!fn) return;
        try { fn(event); } catch (error) { setTimeout(function () { throw error; }); }
      }
    })
  });
})();)JS";
    return script;
}

const std::string& open_links_page_script() {
    // The listener uses the capture phase, so it sees a click before the page's own handlers. A
    // target without closest, such as a text node, is replaced by its parent element, and a failed
    // open is dropped by the empty catch.
    static const std::string script = R"JS((function () {
  var core = window.__KORVANE__;
  if (!core || window.__KORVANE_OPEN_LINKS__) return;
  Object.defineProperty(window, '__KORVANE_OPEN_LINKS__', { value: true });
  var allowed = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', function (event) {
    var start = event.target;
    if (!start || typeof start.closest !== 'function') start = start && start.parentElement;
    var link = start && start.closest ? start.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var href = typeof link.href === 'string' ? link.href : link.getAttribute('href');
    if (!href || !allowed.test(href)) return;
    event.preventDefault();
    core.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }, true);
})();)JS";
    return script;
}

}  // namespace shell
