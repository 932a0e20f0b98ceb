// Injected into every test page before any page script (through addInitScript).
// Defines the frozen `window.__veskoShell` the pages' bridges use, and a
// test-side control object `window.__fakeShell` that the harness drives.
// It runs in the page, so it must stay plain browser script.
(function install(config) {
  'use strict';
  if (window.__fakeShell) return;

  const calls = [];
  const listeners = new Map(); // event name -> array of {id, cb}
  const listenLog = [];
  const answers = new Map(Object.entries(config.answers || {}));
  const held = []; // {id, cmd, args, resolve, reject}
  // The newest payload of the state events sent before a page listened: a new listener
  // gets it before its subscription is answered, as from the shell.
  const kept = new Map(Object.entries(config.sentBefore || {}));
  let nextId = 1;

  function partialMatch(want, have) {
    if (want === null || typeof want !== 'object') return Object.is(want, have);
    if (have === null || typeof have !== 'object') return false;
    return Object.keys(want).every((k) => partialMatch(want[k], have[k]));
  }

  // Turns one table entry into the answer spec for this call.
  function pick(cmd, args) {
    let spec = answers.has(cmd) ? answers.get(cmd) : config.defaultAnswer;
    if (spec && Array.isArray(spec.sequence)) {
      const seq = spec.sequence;
      const used = (spec.__used = (spec.__used || 0) + 1);
      spec = seq[Math.min(used, seq.length) - 1];
    }
    if (spec && Array.isArray(spec.match)) {
      const hit = spec.match.find((m) => partialMatch(m.args || {}, args || {}));
      spec = hit ? hit.answer : spec.otherwise;
    }
    return spec;
  }

  function clone(v) {
    return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }

  function settle(spec, resolve, reject) {
    if (!spec) {
      reject('fake shell: no answer for this command');
    } else if (Object.prototype.hasOwnProperty.call(spec, 'error')) {
      reject(spec.error);
    } else {
      resolve(clone(spec.value === undefined ? null : spec.value));
    }
  }

  function invoke(cmd, args) {
    const id = nextId++;
    const record = { id, cmd, args: clone(args === undefined ? {} : args), at: Date.now() };
    calls.push(record);
    return new Promise((resolve, reject) => {
      const spec = pick(cmd, record.args);
      if (spec && spec.hold) {
        held.push({ id, cmd, args: record.args, resolve, reject });
        return;
      }
      if (spec && spec.delayMs) {
        setTimeout(() => settle(spec, resolve, reject), spec.delayMs);
        return;
      }
      // Settled at once: the caller still sees it asynchronously, and it does
      // not wait on timers when the test has installed the page clock.
      settle(spec, resolve, reject);
    });
  }

  function listen(event, cb) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push({ id, cb });
    listenLog.push({ event, id });
    if (kept.has(event)) {
      const payload = kept.get(event);
      queueMicrotask(() => cb(clone(payload)));
    }
    return Promise.resolve(function unlisten() {
      const list = listeners.get(event) || [];
      const i = list.findIndex((l) => l.id === id);
      if (i >= 0) list.splice(i, 1);
    });
  }

  window.__fakeShell = {
    calls,
    listenLog,
    held,
    setAnswer(cmd, spec) {
      answers.set(cmd, spec);
    },
    // Settles held calls of `cmd` (the oldest first, or the one with `id`).
    release(cmd, spec, which) {
      const i = held.findIndex((h) => h.cmd === cmd && (which == null || h.id === which));
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      settle(spec, h.resolve, h.reject);
      return h.id;
    },
    emit(event, payload) {
      if (kept.has(event)) kept.set(event, clone(payload));
      const list = (listeners.get(event) || []).slice();
      const errors = [];
      for (const l of list) {
        try {
          l.cb(clone(payload));
        } catch (e) {
          errors.push(String(e && e.message ? e.message : e));
        }
      }
      return { delivered: list.length, errors };
    },
    listenerCount(event) {
      return (listeners.get(event) || []).length;
    },
  };

  // Seeded once per tab, so a reload keeps what the page stored itself.
  let seeded = false;
  try {
    seeded = window.sessionStorage.getItem('__fakeShellSeeded') === '1';
    window.sessionStorage.setItem('__fakeShellSeeded', '1');
  } catch (_) {
    seeded = true;
  }
  if (config.storage && !seeded) {
    for (const [k, v] of Object.entries(config.storage)) {
      try {
        window.localStorage.setItem(k, String(v));
      } catch (_) {
        // storage may be unavailable on about:blank
      }
    }
  }

  if (config.noShell) return;
  Object.defineProperty(window, '__veskoShell', {
    value: Object.freeze({
      invoke,
      listen,
      imageOrigin: config.imageOrigin,
      platform: config.platform,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
