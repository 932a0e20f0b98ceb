// Bridge of the splash window: `window.splashAPI` fans the start-up events out
// to the page's callbacks and answers the application version.
(function () {
  'use strict';

  const { invoke, bus } = window.__veskoBridgeCore(window.__veskoShell, { label: 'splash bridge' });

  const onStatus = bus('splash-status');
  const onFadeOut = bus('splash-fade-out');
  const onAssetProgress = bus('asset-sync-progress');

  function getAppVersion() {
    return invoke('get_app_version', {});
  }

  window.splashAPI = Object.freeze({
    onStatus,
    onFadeOut: (cb) => onFadeOut(typeof cb === 'function' ? () => cb() : cb),
    onAssetProgress,
    getAppVersion,
  });
})();
