// The one bridge core of every page. A page's bridge script (overlay-shim.js,
// dashboard-shim.js, splash-shim.js) hands it the shell object and builds its
// page API object from what it answers; no other page code touches the shell.
//
// Plain script (loaded before the bridge script of each page); it publishes one
// frozen function, `window.__veskoBridgeCore(shell, options)`, that answers
// {invoke, listen, bus, direct, compact}. Options: `label` (names the bridge in
// console reports) and `report` (true: a failing callback or subscription is
// reported on the console; false: it is skipped silently).
//   invoke(cmd, args)    promise of the command's answer; members left undefined
//                        are sent as absent members; "bridge unavailable" when the
//                        page runs without a shell
//   listen(event, cb)    promise of the shell's unlisten function
//   bus(event)           one shell subscription made now; answers a register
//                        function: every registered callback gets each payload in
//                        registration order, and one that throws does not keep the
//                        others from running; payloads that came before the first
//                        callback was registered are handed to it
//   direct(event)        a register function that subscribes anew per call and
//                        answers the promise of the function that ends it
(function (root) {
  'use strict';

  function compact(args) {
    const out = {};
    if (args && typeof args === 'object') {
      for (const k of Object.keys(args)) {
        if (args[k] !== undefined) out[k] = args[k];
      }
    }
    return out;
  }

  // Payloads a bus keeps for its first callback.
  const MAX_EARLY = 100;

  function makeBridge(shell, options) {
    const opts = options || {};
    const name = typeof opts.label === 'string' && opts.label !== '' ? opts.label : 'bridge';
    const report = opts.report === true && !!root.console;
    const hasInvoke = !!shell && typeof shell.invoke === 'function';
    const hasListen = !!shell && typeof shell.listen === 'function';

    function invoke(cmd, args) {
      if (!hasInvoke) return Promise.reject('bridge unavailable');
      try {
        return Promise.resolve(shell.invoke(cmd, compact(args)));
      } catch (err) {
        return Promise.reject(err);
      }
    }

    function listen(eventName, callback) {
      if (!hasListen) return Promise.reject('bridge unavailable');
      try {
        return Promise.resolve(shell.listen(eventName, callback));
      } catch (err) {
        return Promise.reject(err);
      }
    }

    function fanOut(callbacks, payload) {
      for (const cb of callbacks.slice()) {
        try {
          cb(payload);
        } catch (err) {
          // The next callback still runs.
          if (report) root.console.error(name + ': callback failed', err);
        }
      }
    }

    // The subscription is made before the page registers its callbacks, and the shell
    // hands over the newest state as soon as it is made: what arrives while no callback
    // is registered waits (a bounded few) for the first one.
    function bus(eventName) {
      const callbacks = [];
      const early = [];
      listen(eventName, (payload) => {
        if (callbacks.length > 0) fanOut(callbacks, payload);
        else if (early.length < MAX_EARLY) early.push(payload);
      }).catch((err) => {
        if (hasListen && report) root.console.error(name + ': cannot listen to ' + eventName, err);
      });
      return (cb) => {
        if (typeof cb !== 'function') return;
        callbacks.push(cb);
        if (callbacks.length === 1) for (const payload of early.splice(0)) fanOut(callbacks, payload);
      };
    }

    function direct(eventName) {
      return (cb) => listen(eventName, (payload) => {
        if (typeof cb === 'function') cb(payload);
      });
    }

    return Object.freeze({ invoke, listen, bus, direct, compact });
  }

  Object.defineProperty(root, '__veskoBridgeCore', {
    value: Object.freeze(makeBridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(globalThis);
