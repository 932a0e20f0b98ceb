// The overlay start flow: bundle check with its progress dialog, the start
// error dialog, and the game launch dialog with its wait.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, contractEvent } from '../support/harness.mjs';
import { openDashboard, pageErrors, text, classes, advance, until, hasClass, inDash, RUNNING, STOPPED } from './dash.mjs';

const browser = useBrowser({ before, after });

const CURRENT = {
  value: {
    anyUpdated: false,
    backend: { error: null, updated: false, version: '1.4.2' },
    models: { error: null, updated: false, version: '2026.12.01' },
  },
};

function flowCalls(calls) {
  return calls.map((c) => c.cmd).filter((c) => ['get_overlay_status', 'ensure_bundles_current', 'check_roblox_running', 'toggle_overlay', 'start_overlay', 'launch_pettora'].includes(c));
}

async function flowDone(h) {
  return inDash(h, (m) => !m.status.startInProgress());
}

test('a running overlay is stopped at once: no bundle check, no dialog', async () => {
  const h = await openDashboard(browser(), { answers: { get_overlay_status: { value: RUNNING }, toggle_overlay: { value: false } } });
  try {
    await h.clearCalls();
    await h.page.click('#toggle-overlay-btn');
    await h.settle();
    assert.deepEqual(flowCalls(await h.calls()), ['get_overlay_status', 'toggle_overlay', 'get_overlay_status']);
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), false);
    assert.equal(await h.listenerCount('asset-sync-progress'), 0);
  } finally {
    await h.close();
  }
});

test('bundles current and the game running: the overlay starts without a dialog', async () => {
  const h = await openDashboard(browser(), {
    answers: { ensure_bundles_current: { hold: true }, check_roblox_running: { value: true }, start_overlay: contractAnswer('start_overlay') },
  });
  try {
    await h.clearCalls();
    await h.page.click('#toggle-overlay-btn');
    await until(h, async () => (await h.heldCount('ensure_bundles_current')) === 1);
    // Subscribed before the call, and the button shows the step.
    assert.equal(await h.listenerCount('asset-sync-progress'), 1);
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Checking for updates...');
    assert.deepEqual(await classes(h, '#toggle-overlay-btn'), ['ov-launch-btn', 'starting']);
    assert.equal(await h.page.$eval('#toggle-overlay-btn', (b) => b.disabled), true);
    assert.equal(await h.page.$$eval('#toggle-overlay-btn .ov-launch-icon.spin', (e) => e.length), 1);
    // The poll keeps the button as the flow set it.
    await advance(h, 2000, 500);
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Checking for updates...');

    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'checking', downloaded: 0, total: 0, version: null });
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'up-to-date', downloaded: 0, total: 0, version: '1.4.2' });
    await h.emit('asset-sync-progress', contractEvent('asset-sync-progress--note'));
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), false);
    await h.setAnswer('get_overlay_status', { value: RUNNING });
    await h.release('ensure_bundles_current', CURRENT.value ? CURRENT : CURRENT);
    await until(h, () => flowDone(h));
    await h.settle();
    const all = flowCalls(await h.calls());
    assert.equal(all[0], 'get_overlay_status');
    assert.deepEqual(all.filter((c) => c !== 'get_overlay_status'), ['ensure_bundles_current', 'check_roblox_running', 'start_overlay']);
    assert.ok(all.lastIndexOf('get_overlay_status') > all.indexOf('start_overlay'), 'status refreshed after the start');
    assert.equal(await h.listenerCount('asset-sync-progress'), 0, 'subscription ended');
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Stop Overlay');
    assert.equal(await h.page.$eval('#toggle-overlay-btn', (b) => b.disabled), false);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('a bundle download shows the progress dialog, then "Up to date" for 700 ms', async () => {
  const h = await openDashboard(browser(), {
    answers: { ensure_bundles_current: { hold: true }, check_roblox_running: { value: true }, start_overlay: { value: null } },
  });
  try {
    await h.page.click('#toggle-overlay-btn');
    await until(h, async () => (await h.heldCount('ensure_bundles_current')) === 1);
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'checking', downloaded: 0, total: 0, version: null });
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), false);
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 1572864, total: 20971520, version: '1.5.0' });
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), true);
    assert.equal(await text(h, '#update-dialog-title'), 'Update Required');
    assert.equal(await text(h, '#update-dialog-phase'), 'Downloading backend\u2026');
    assert.equal(await text(h, '#update-dialog-bytes'), '1.5 MB / 20.0 MB');
    assert.equal(await h.page.$eval('#update-dialog-progress-fill', (e) => e.style.width), '7.5%');
    assert.equal(await text(h, '#update-state-backend'), 'downloading');
    assert.deepEqual(await classes(h, '#update-state-backend'), ['state-updating', 'update-dialog-bundle-state']);
    assert.equal(await text(h, '#update-state-models'), 'waiting');
    await h.screenshot('dashboard-bundle-dialog');

    // A second "downloading" keeps the dialog's contents (no reset).
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 41943040, total: 20971520, version: '1.5.0' });
    assert.equal(await h.page.$eval('#update-dialog-progress-fill', (e) => e.style.width), '100%');
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 2048, total: 0, version: '1.5.0' });
    assert.equal(await text(h, '#update-dialog-bytes'), '2.0 KB');
    assert.equal(await h.page.$eval('#update-dialog-progress-fill', (e) => e.style.width), '0%');

    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'extracting', downloaded: 0, total: 0, version: '1.5.0' });
    assert.equal(await text(h, '#update-dialog-phase'), 'Extracting backend\u2026');
    assert.equal(await hasClass(h, '#update-dialog-progress-bar', 'indeterminate'), true);
    assert.equal(await text(h, '#update-dialog-bytes'), '');
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'ready', downloaded: 0, total: 0, version: '1.5.0' });
    assert.deepEqual(await classes(h, '#update-state-backend'), ['state-ready', 'update-dialog-bundle-state']);
    await h.emit('asset-sync-progress', { bundle: 'models', phase: 'up-to-date', downloaded: 0, total: 0, version: 'm1' });
    assert.equal(await text(h, '#update-state-models'), 'up-to-date');
    await h.emit('asset-sync-progress', { bundle: 'meta', phase: 'note', message: 'backend signature check skipped: no trust root' });
    await h.emit('asset-sync-progress', { bundle: 'other', phase: 'downloading', downloaded: 1, total: 2 });
    assert.equal(await text(h, '#update-dialog-phase'), 'Extracting backend\u2026', 'other bundles are ignored');

    await h.release('ensure_bundles_current', {
      value: {
        anyUpdated: true,
        backend: { error: null, updated: true, version: 'a'.repeat(40) },
        models: { error: null, updated: false, version: '2026.12.01-rc' },
      },
    });
    assert.equal(await text(h, '#update-dialog-phase'), 'Up to date');
    assert.equal(await hasClass(h, '#update-dialog-progress-bar', 'indeterminate'), false);
    assert.equal(await h.page.$eval('#update-dialog-progress-fill', (e) => e.style.width), '100%');
    assert.equal(await text(h, '#update-dialog-version'), 'backend aaaaaaaaaaaa \u00b7 models 2026.12.01-r');
    await advance(h, 680, 20);
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), true);
    assert.equal((await h.calls('check_roblox_running')).length, 0, 'game check waits for the dialog');
    await advance(h, 40, 20);
    assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), false);
    await until(h, () => flowDone(h));
    assert.equal((await h.calls('start_overlay')).length, 1);

    // The next start resets the dialog when it opens again.
    const reset = await inDash(h, (m) => {
      const { showUpdateDialog, hideUpdateDialog } = m.startflow;
      showUpdateDialog();
      const r = [document.getElementById('update-dialog-phase').textContent, document.getElementById('update-dialog-version').textContent,
        document.getElementById('update-state-backend').className, document.getElementById('update-dialog-progress-fill').style.width];
      showUpdateDialog();
      hideUpdateDialog();
      hideUpdateDialog();
      return r;
    });
    assert.deepEqual(reset, ['Downloading\u2026', '', 'update-dialog-bundle-state', '0%']);
  } finally {
    await h.close();
  }
});

test('a failed engine update stops the start with the error dialog, in plain words', async () => {
  const unreachable = structuredClone(contractAnswer('ensure_bundles_current--backend-failed').value);
  unreachable.backend.error = 'backend fetch failed: cannot send the request to http://127.0.0.1:9/api/assets/backend?channel=x: Failed to connect';
  const cases = [
    [contractAnswer('ensure_bundles_current--backend-failed'), 'Backend update failed: The update service sent an answer VESKO could not use'],
    [{ value: unreachable }, "Backend update failed: Can't reach the update service"],
    [{ error: 'network unreachable' }, 'network unreachable'],
  ];
  for (const [answer, message] of cases) {
    const h = await openDashboard(browser(), { answers: { ensure_bundles_current: { hold: true } } });
    try {
      await h.page.click('#toggle-overlay-btn');
      await until(h, async () => (await h.heldCount('ensure_bundles_current')) === 1);
      await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 10, total: 100, version: null });
      await h.release('ensure_bundles_current', answer);
      await until(h, () => flowDone(h), 2000);
      assert.equal(await hasClass(h, '#update-dialog-backdrop', 'visible'), false);
      assert.equal(await hasClass(h, '#start-error-backdrop', 'visible'), true);
      assert.equal(await text(h, '#start-error-desc'), message);
      assert.equal((await h.calls('check_roblox_running')).length, 0);
      assert.equal((await h.calls('toggle_overlay')).length, 0);
      assert.equal(await text(h, '#toggle-overlay-btn'), 'Start Overlay');
      assert.equal(await h.page.$eval('#toggle-overlay-btn', (b) => b.disabled), false);
      assert.equal(await h.listenerCount('asset-sync-progress'), 0);
      await h.page.click('#start-error-close-btn');
      assert.equal(await hasClass(h, '#start-error-backdrop', 'visible'), false);
    } finally {
      await h.close();
    }
  }
});

test('a models failure only warns; a failing start opens the error dialog', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      ensure_bundles_current: contractAnswer('ensure_bundles_current'),
      check_roblox_running: { value: true },
      start_overlay: contractAnswer('start_overlay--not-found'),
    },
  });
  const warnings = [];
  h.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  try {
    await h.page.click('#toggle-overlay-btn');
    await until(h, () => flowDone(h), 2000);
    assert.equal((await h.calls('start_overlay')).length, 1, 'started despite the models failure');
    assert.equal((await h.calls('toggle_overlay')).length, 0, 'the start path never toggles');
    assert.ok(warnings.some((w) => w.includes('[dashboard] models sync issue:') && w.includes('models not available on server')), warnings.join('\n'));
    assert.equal(await hasClass(h, '#start-error-backdrop', 'visible'), true);
    assert.equal(await text(h, '#start-error-desc'), 'ZavazEdizez.exe not found \u2014 build the native backend first');
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Start Overlay');
    // A click on the backdrop itself closes it.
    await h.page.mouse.click(5, 5);
    assert.equal(await hasClass(h, '#start-error-backdrop', 'visible'), false);
  } finally {
    await h.close();
  }
});

async function openLaunchDialog(answers = {}) {
  const h = await openDashboard(browser(), {
    answers: {
      ensure_bundles_current: CURRENT,
      check_roblox_running: { value: false },
      launch_pettora: contractAnswer('launch_pettora'),
      start_overlay: contractAnswer('start_overlay'),
      ...answers,
    },
  });
  await h.page.click('#toggle-overlay-btn');
  await until(h, () => flowDone(h), 2000);
  return h;
}

test('launch dialog: modes, private code, cancel, backdrop and Escape', async () => {
  const h = await openLaunchDialog();
  try {
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), true);
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Start Overlay', 'flow ended with the dialog open');
    assert.equal(await text(h, '#launch-mode-desc'), 'Joins any available Pettora server.');
    const modes = [
      ['fresh', 'Finds the least populated server for a quieter experience.', false],
      ['private', 'Joins a specific private server using a link code.', true],
      ['public', 'Joins any available Pettora server.', false],
    ];
    for (const [mode, desc, codeShown] of modes) {
      await h.page.click(`#launch-tab-${mode}`);
      assert.equal(await text(h, '#launch-mode-desc'), desc);
      assert.deepEqual(await h.page.$$eval('.launch-mode-tab.active', (els) => els.map((e) => e.dataset.mode)), [mode]);
      assert.equal(await hasClass(h, '#launch-private-input', 'visible'), codeShown);
    }
    // Private mode with only spaces: focus, nothing launched.
    await h.page.click('#launch-tab-private');
    assert.equal(await h.eval(() => document.activeElement.id), 'launch-private-code');
    await h.page.fill('#launch-private-code', '   ');
    await h.page.click('#launch-tab-public');
    await h.page.click('#launch-tab-private');
    await h.eval(() => document.body.focus());
    await h.page.click('#launch-go-btn');
    await h.settle();
    assert.equal((await h.calls('launch_pettora')).length, 0);
    assert.equal(await h.eval(() => document.activeElement.id), 'launch-private-code');

    await h.page.click('#launch-cancel-btn');
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    await h.page.keyboard.press('Escape');
    await inDash(h, (m) => m.startflow.showLaunchDialog());
    assert.deepEqual(await h.page.$$eval('.launch-mode-tab.active', (els) => els.map((e) => e.dataset.mode)), ['public']);
    assert.equal(await hasClass(h, '#launch-private-input', 'visible'), false);
    assert.equal(await h.page.inputValue('#launch-private-code'), '   ', 'typed code stays');
    await h.page.keyboard.press('Escape');
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    await inDash(h, (m) => m.startflow.showLaunchDialog());
    await h.page.mouse.click(5, 5);
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('launch: game seen at the third check starts the overlay about 3 s later; closes 500 ms after', async () => {
  const h = await openLaunchDialog();
  try {
    await h.page.click('#launch-tab-private');
    await h.page.fill('#launch-private-code', '  1029384756  ');
    await h.setAnswer('launch_pettora', { hold: true });
    await h.page.click('#launch-go-btn');
    assert.equal(await hasClass(h, '#launch-dialog .launch-dialog-content', 'loading'), true);
    assert.equal(await hasClass(h, '#launch-loading', 'visible'), true);
    assert.equal(await text(h, '#launch-loading-text'), 'Launching Roblox...');
    const call = (await h.calls('launch_pettora'))[0];
    assert.deepEqual(call.args, { mode: 'private', privateCode: '1029384756' });
    await h.setAnswer('check_roblox_running', { sequence: [{ value: false }, { value: false }, { value: true }] });
    await h.release('launch_pettora', { value: null });
    assert.equal(await text(h, '#launch-loading-text'), 'Waiting for Roblox to start...');
    await h.clearCalls();
    const t = await until(h, async () => (await h.calls('start_overlay')).length === 1, 5000, 100);
    assert.ok(t >= 2900 && t <= 3100, `started after ${t} ms`);
    assert.equal((await h.calls('check_roblox_running')).length, 3);
    assert.equal(await text(h, '#launch-loading-text'), 'Starting overlay...');
    await advance(h, 400, 100);
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), true);
    await advance(h, 200, 100);
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    await advance(h, 3000, 500);
    assert.equal((await h.calls('start_overlay')).length, 1, 'started once');
    assert.equal((await h.calls('check_roblox_running')).length, 3, 'checks stopped');
  } finally {
    await h.close();
  }
});

test('launch: the game never seen starts the overlay after 30 checks; one check at a time', async () => {
  const h = await openLaunchDialog({ check_roblox_running: { value: false } });
  try {
    await h.page.click('#launch-go-btn');
    await h.settle();
    assert.deepEqual((await h.calls('launch_pettora'))[0].args, { mode: 'public', privateCode: null });
    await h.clearCalls();
    // A slow check: ticks while it is outstanding are skipped.
    await h.setAnswer('check_roblox_running', { hold: true });
    await advance(h, 3500, 250);
    assert.equal((await h.calls('check_roblox_running')).length, 1);
    await h.release('check_roblox_running', { value: false });
    await h.setAnswer('check_roblox_running', { value: false });
    await until(h, async () => (await h.calls('start_overlay')).length === 1, 40000, 250);
    assert.equal((await h.calls('check_roblox_running')).length, 30);
    await advance(h, 3000, 500);
    assert.equal((await h.calls('check_roblox_running')).length, 30);
  } finally {
    await h.close();
  }
});

test('launch: an overlay started elsewhere meanwhile is left running; a failed launch can be retried', async () => {
  const h = await openLaunchDialog({ launch_pettora: { error: 'no client' } });
  try {
    await h.setAnswer('check_roblox_running', { value: true });
    await h.page.click('#launch-go-btn');
    await h.settle();
    assert.equal(await hasClass(h, '#launch-dialog .launch-dialog-content', 'loading'), false);
    assert.equal(await hasClass(h, '#launch-loading', 'visible'), false);
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), true);

    await h.setAnswer('launch_pettora', { value: null });
    await h.setAnswer('get_overlay_status', { value: RUNNING });
    await h.clearCalls();
    await h.page.click('#launch-go-btn');
    await advance(h, 1600, 100);
    assert.equal((await h.calls('start_overlay')).length, 0, 'a running overlay is not toggled off');
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    assert.equal(await text(h, '#overview-status-label'), 'Running');
  } finally {
    await h.close();
  }
});

test('launch: a failed overlay start shows the start error dialog', async () => {
  const h = await openLaunchDialog({ check_roblox_running: { value: false } });
  try {
    await h.setAnswer('check_roblox_running', { value: true });
    await h.setAnswer('start_overlay', contractAnswer('start_overlay--not-found'));
    await h.page.click('#launch-go-btn');
    await advance(h, 1200, 100);
    assert.equal(await hasClass(h, '#start-error-backdrop', 'visible'), true);
    assert.equal(await text(h, '#start-error-desc'), 'ZavazEdizez.exe not found \u2014 build the native backend first');
    assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false);
    void STOPPED;
  } finally {
    await h.close();
  }
});

test('a second click while the first is still being handled runs no second flow', async () => {
  // [overlay state when clicked, bundle checks expected, starts expected, toggles expected]
  const cases = [
    [STOPPED, 1, 1, 0],
    [RUNNING, 0, 0, 1],
  ];
  for (const [state, ensures, starts, toggles] of cases) {
    const h = await openDashboard(browser(), {
      answers: { ensure_bundles_current: CURRENT, check_roblox_running: { value: true }, start_overlay: { value: null }, toggle_overlay: { value: false } },
    });
    try {
      await h.setAnswer('get_overlay_status', { hold: true });
      await h.clearCalls();
      // Two clicks while the status query of the first is unanswered.
      await h.page.click('#toggle-overlay-btn');
      await h.page.click('#toggle-overlay-btn');
      await h.settle();
      await h.setAnswer('get_overlay_status', { value: state });
      while ((await h.heldCount('get_overlay_status')) > 0) await h.release('get_overlay_status', { value: state });
      await until(h, () => flowDone(h), 3000);
      await advance(h, 500, 100);
      assert.equal((await h.calls('ensure_bundles_current')).length, ensures, `running: ${state.running}`);
      assert.equal((await h.calls('start_overlay')).length, starts, `running: ${state.running}`);
      assert.equal((await h.calls('toggle_overlay')).length, toggles, `running: ${state.running}`);
      // Once handled, the next click works again.
      await h.setAnswer('get_overlay_status', { value: RUNNING });
      await h.page.click('#toggle-overlay-btn');
      await until(h, async () => (await h.calls('toggle_overlay')).length === toggles + 1, 2000);
      assert.deepEqual(pageErrors(h), []);
    } finally {
      await h.close();
    }
  }
});

test('launch: a repeated press of the launch button while a launch runs launches once', async () => {
  const h = await openLaunchDialog();
  try {
    await h.setAnswer('launch_pettora', { hold: true });
    // Keyboard and script clicks are not stopped by the pointer rule.
    await h.eval(() => { const b = document.getElementById('launch-go-btn'); b.click(); b.click(); });
    await h.settle();
    assert.equal((await h.calls('launch_pettora')).length, 1);
    await h.release('launch_pettora', { value: null });
    await h.eval(() => document.getElementById('launch-go-btn').click());
    await h.settle();
    assert.equal((await h.calls('launch_pettora')).length, 1, 'not while waiting for the game either');
    await h.setAnswer('check_roblox_running', { value: true });
    await until(h, async () => (await h.calls('start_overlay')).length === 1, 3000, 100);
    await advance(h, 2000, 200);
    assert.equal((await h.calls('start_overlay')).length, 1);
  } finally {
    await h.close();
  }
});

test('closing the launch dialog ends the wait for the game; one start owner at a time', async () => {
  for (const close of ['escape', 'cancel', 'backdrop']) {
    const h = await openLaunchDialog({ check_roblox_running: { value: false } });
    try {
      await h.page.click('#launch-go-btn');
      await h.settle();
      await advance(h, 2500, 250);
      // While the dialog waits for the game, it owns the start: another click runs nothing.
      await h.clearCalls();
      await h.eval(() => document.getElementById('toggle-overlay-btn').click());
      await h.settle();
      assert.deepEqual(flowCalls(await h.calls()).filter((c) => c !== 'check_roblox_running'), [], close);
      if (close === 'escape') await h.page.keyboard.press('Escape');
      else if (close === 'cancel') await h.eval(() => document.getElementById('launch-cancel-btn').click());
      else await h.page.mouse.click(5, 5);
      assert.equal(await hasClass(h, '#launch-dialog-backdrop', 'visible'), false, close);
      // The game shows up later: nothing starts, and the checks stopped.
      await h.setAnswer('check_roblox_running', { value: true });
      await h.clearCalls();
      await advance(h, 5000, 500);
      assert.equal((await h.calls('check_roblox_running')).length, 0, close);
      assert.equal((await h.calls('start_overlay')).length, 0, close);
      assert.equal((await h.calls('toggle_overlay')).length, 0, close);
      // The start is free again: the next click runs a whole flow.
      await h.page.click('#toggle-overlay-btn');
      await until(h, async () => (await h.calls('start_overlay')).length === 1, 3000);
      assert.deepEqual(pageErrors(h), []);
    } finally {
      await h.close();
    }
  }
});

test('a dialog closed while the game launch is on its way waits for nothing', async () => {
  const h = await openLaunchDialog();
  try {
    await h.setAnswer('check_roblox_running', { value: true });
    await h.setAnswer('launch_pettora', { hold: true });
    await h.page.click('#launch-go-btn');
    await h.settle();
    await h.page.keyboard.press('Escape');
    await h.release('launch_pettora', { value: null });
    await h.clearCalls();
    await advance(h, 3000, 500);
    assert.equal((await h.calls('check_roblox_running')).length, 0);
    assert.equal((await h.calls('start_overlay')).length, 0);
  } finally {
    await h.close();
  }
});

test('a rejected game launch is shown in the dialog and cleared by the next try', async () => {
  const h = await openLaunchDialog({ launch_pettora: { error: 'no client installed' } });
  try {
    await h.page.click('#launch-go-btn');
    await h.settle();
    assert.equal(await hasClass(h, '#launch-error', 'visible'), true);
    assert.equal(await text(h, '#launch-error'), 'Could not launch Roblox: no client installed');
    assert.equal(await hasClass(h, '#launch-loading', 'visible'), false);
    await h.setAnswer('launch_pettora', { hold: true });
    await h.page.click('#launch-go-btn');
    assert.equal(await hasClass(h, '#launch-error', 'visible'), false);
    await h.release('launch_pettora', { value: null });
  } finally {
    await h.close();
  }
});
