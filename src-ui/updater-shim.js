// Bridge of the updater window: `window.updaterBridge` fans "updater-status" out to the
// page's callbacks (one subscription, callbacks in the order they were added, one that
// throws does not stop the others) and answers the running version.
(function () {
  'use strict';

  const shell = window.__veskoShell;
  const callbacks = [];
  let subscribed = false;

  function subscribe() {
    if (subscribed) return;
    subscribed = true;
    if (!shell || typeof shell.listen !== 'function') return;
    try {
      Promise.resolve(shell.listen('updater-status', (payload) => {
        for (const cb of callbacks.slice()) {
          try {
            cb(payload);
          } catch (_) {
            // swallowed: the other callbacks still run
          }
        }
      })).catch(() => {});
    } catch (_) {
      // no subscription: the page stays in its first look
    }
  }

  function onStatus(callback) {
    if (typeof callback !== 'function') return;
    callbacks.push(callback);
    subscribe();
  }

  function getVersion() {
    if (!shell || typeof shell.invoke !== 'function') return Promise.reject(new Error('bridge unavailable'));
    try {
      return Promise.resolve(shell.invoke('get_app_info', {})).then((info) => (info ? info.version : undefined));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  window.updaterBridge = Object.freeze({ onStatus, getVersion });
})();
