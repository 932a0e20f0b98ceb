// The updater window's status screen: applies each "updater-status" payload on top of
// what is shown (phases may come in any order) and never sends anything but the version
// query. Text from the native side is set as text, never as markup.
(function () {
  'use strict';

  const bridge = window.updaterBridge;
  const $ = (id) => document.getElementById(id);
  const title = $('status-title');
  const detail = $('status-detail');
  const track = $('progress-track');
  const fill = $('progress-fill');
  const percentLabel = $('progress-percent');
  const badge = $('version-badge');
  const icon = $('app-icon');

  function formatBytes(n) {
    const b = Number(n) || 0;
    if (b < 1048576) return `${Math.round(b / 1024)} KB`;
    return `${(b / 1048576).toFixed(1)} MB`;
  }

  function indeterminate(on) {
    if (on) {
      track.classList.add('indeterminate');
      fill.style.width = '';
      percentLabel.textContent = '';
    } else {
      track.classList.remove('indeterminate');
    }
  }

  function progress(p) {
    indeterminate(false);
    fill.style.width = `${p}%`;
  }

  function done() {
    fill.classList.add('done');
    icon.classList.add('done');
  }

  function setText(el, text) {
    el.textContent = text == null ? '' : String(text);
  }

  const finishing = (t, d) => () => {
    setText(title, t);
    setText(detail, d);
    progress(100);
    indeterminate(true);
  };

  const rows = {
    checking: () => {
      setText(title, 'Checking for updates...');
      setText(detail, '');
      indeterminate(true);
    },
    downloading: (s) => {
      setText(title, 'Downloading update...');
      if (s.receivedBytes != null && Number(s.totalBytes)) {
        setText(detail, `${formatBytes(s.receivedBytes)} / ${formatBytes(s.totalBytes)}`);
      }
      indeterminate(false);
      if (s.percent != null) {
        const p = Math.max(0, Math.min(100, Number(s.percent) || 0));
        progress(p);
        setText(percentLabel, `${Math.round(p)}%`);
      }
    },
    installing: finishing('Running installer...', 'Extracting files'),
    'waiting-install': finishing('Installing update...', 'Waiting for installer to finish'),
    'waiting-launch': finishing('Waiting for app to launch...', 'New version is starting up'),
    waiting: finishing('Installing update...', 'Waiting for installer to finish'),
    restarting: () => {
      setText(title, 'Update complete!');
      setText(detail, 'Closing old version...');
      progress(100);
      done();
      indeterminate(false);
    },
    error: (s) => {
      setText(title, 'Update failed');
      setText(detail, s.message ? s.message : 'Something went wrong');
      progress(0);
      indeterminate(false);
      done();
      percentLabel.textContent = '';
    },
    'up-to-date': () => {
      setText(title, 'App is up to date!');
      setText(detail, '');
      progress(100);
      done();
      percentLabel.textContent = '';
    },
  };

  // A release version from a status wins over the running version, whichever came first.
  let releaseShown = false;

  function applyStatus(s) {
    if (!s || typeof s !== 'object') return;
    const row = typeof s.phase === 'string' && Object.prototype.hasOwnProperty.call(rows, s.phase) ? rows[s.phase] : null;
    if (row) row(s);
    if (typeof s.version === 'string' && s.version !== '') {
      releaseShown = true;
      setText(badge, s.version);
    }
  }

  if (bridge) {
    bridge.onStatus(applyStatus);
    bridge.getVersion().then((v) => {
      if (!releaseShown && v != null && v !== '') setText(badge, `v${v}`);
    }, () => {});
  }
})();
