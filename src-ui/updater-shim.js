// Bridge of the updater window: `window.updaterBridge` fans "updater-status" out to the
// page's callbacks (one subscription, callbacks in the order they were added, one that
// throws does not stop the others) and answers the running version.
(function () {
  'use strict';

  const { invoke, bus } = window.__veskoBridgeCore(window.__veskoShell, { label: 'updater bridge' });

  const onStatus = bus('updater-status');

  function getVersion() {
    return invoke('get_app_version', {}).then((v) => (typeof v === 'string' ? v : undefined));
  }

  window.updaterBridge = Object.freeze({ onStatus, getVersion });
})();
