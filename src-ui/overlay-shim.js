// Bridge of the overlay window: turns the shell's command call and event
// subscription into the page API object `window.overlay`, and owns the
// window's click-through state. No other overlay script touches the shell.
(function () {
  'use strict';

  const core = window.__veskoBridgeCore(window.__veskoShell, { label: 'overlay bridge', report: true });
  const invoke = core.invoke;

  const INTERACTIVE_SELECTORS = [
    '#trade-panel',
    '#item-detail:not(.hidden)',
    '#header-pill',
    '#calc-fab',
    '#calc-picker:not(.hidden)',
  ];

  // true, false, or null (none) before the first call and after a failed one.
  let lastClickThrough = null;
  let clickThroughSeq = 0;
  let platform = 'win32';
  let appVersion = '';

  function setClickThrough(enabled) {
    const next = !!enabled;
    if (lastClickThrough === next) return Promise.resolve();
    lastClickThrough = next;
    const seq = ++clickThroughSeq;
    return invoke('set_click_through', { enabled: next }).then(
      function () {},
      function (err) {
        // A newer call owns the state now; only the latest failure resets it.
        if (seq === clickThroughSeq) lastClickThrough = null;
        throw err;
      },
    );
  }

  function isInteractive(el) {
    for (const sel of INTERACTIVE_SELECTORS) {
      if (el.closest(sel)) return true;
    }
    return false;
  }

  function onCursor(payload) {
    const inside = !!(payload && payload.inside);
    let target = true;
    if (inside) {
      const x = Number(payload.x);
      const y = Number(payload.y);
      const el = Number.isFinite(x) && Number.isFinite(y) ? document.elementFromPoint(x, y) : null;
      target = el ? !isInteractive(el) : true;
    }
    setClickThrough(target).catch(function () {});
  }

  const shell = window.__veskoShell;
  const imageOrigin = String((shell && shell.imageOrigin) || '').replace(/\/+$/, '');
  const onTradeData = core.bus('trade-data');
  const onSettingChanged = core.bus('setting-changed');

  const api = {};
  Object.defineProperties(api, {
    platform: { get: function () { return platform; }, enumerable: true },
    appVersion: { get: function () { return appVersion; }, enumerable: true },
    // Where item and badge pictures are served on this platform.
    imageOrigin: { value: imageOrigin, enumerable: true },
    setClickThrough: { value: setClickThrough, enumerable: true },
    sendCommand: { value: function (cmd) { return invoke('backend_command', { cmd: cmd }); }, enumerable: true },
    updateRobloxRect: { value: function (rect) { return invoke('update_roblox_rect', { rect: rect }); }, enumerable: true },
    onTradeData: { value: onTradeData, enumerable: true },
    onSettingChanged: { value: onSettingChanged, enumerable: true },
    getItem: { value: function (cat, name) { return invoke('values_get_item', { cat: cat, name: name }); }, enumerable: true },
    getItemHistory: {
      value: function (name, cat, variant) { return invoke('values_get_item_history', { name: name, cat: cat, variant: variant }); },
      enumerable: true,
    },
    valuesSearch: { value: function (query) { return invoke('values_search', { query: query }); }, enumerable: true },
    valuesGetItems: {
      value: function (cat, search, sort, dir, limit, offset) {
        return invoke('values_get_items', { cat: cat, search: search, sort: sort, dir: dir, limit: limit, offset: offset });
      },
      enumerable: true,
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, 'overlay', { value: api, writable: false, configurable: false, enumerable: true });

  core.listen('cursor-forward', onCursor).catch(function (err) {
    if (shell && typeof shell.listen === 'function') console.error('overlay bridge: cannot listen to cursor-forward', err);
  });

  invoke('get_platform').then(function (p) { if (typeof p === 'string') platform = p; }, function () {});
  invoke('get_app_version').then(function (v) { if (typeof v === 'string') appVersion = v; }, function () {});
})();
