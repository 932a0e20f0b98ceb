// Bridge of the splash window: `window.splashAPI` fans the start-up events out
// to the page's callbacks and answers the application version.
(function () {
  'use strict';

  const shell = window.__veskoShell;

  function bus(eventName) {
    const callbacks = [];
    if (shell && typeof shell.listen === 'function') {
      try {
        Promise.resolve(shell.listen(eventName, (payload) => {
          for (const cb of callbacks.slice()) {
            try {
              cb(payload);
            } catch (_) {
              // skipped: the other callbacks still run
            }
          }
        })).catch(() => {});
      } catch (_) {
        // no subscription: the page keeps animating on its own
      }
    }
    return (cb) => {
      if (typeof cb === 'function') callbacks.push(cb);
    };
  }

  const onStatus = bus('splash-status');
  const onFadeOut = bus('splash-fade-out');
  const onAssetProgress = bus('asset-sync-progress');

  function getAppVersion() {
    if (!shell || typeof shell.invoke !== 'function') return Promise.reject('bridge unavailable');
    try {
      return Promise.resolve(shell.invoke('get_app_version', {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  window.splashAPI = Object.freeze({
    onStatus,
    onFadeOut: (cb) => onFadeOut(typeof cb === 'function' ? () => cb() : cb),
    onAssetProgress,
    getAppVersion,
  });
})();
