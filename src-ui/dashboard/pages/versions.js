// Versions page: the running version and, when the last update check found a newer
// release, a card that installs it. Rebuilt from the native side on every entry and
// on Refresh; when loads overlap, the one started last is the one shown.
import { $, bridgeMethod, registerPage, errText, on, currentPage } from '../frame.js';
import { updateProblem, reportUpdateProblem } from '../banners.js';

const getAppInfo = bridgeMethod('getAppInfo');
const getUpdateInfo = bridgeMethod('getUpdateInfo');
const installUpdate = bridgeMethod('installUpdate');

let _generation = 0;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function emptyState(text) {
  return el('div', 'empty-state', text);
}

function showCurrent(version) {
  const box = $('vh-current');
  if (!box) return;
  const badge = el('div', 'vh-current-badge', 'Current version: ');
  badge.appendChild(el('strong', '', 'v' + (version == null ? '' : String(version))));
  box.replaceChildren(badge);
}

function releaseCard(version) {
  const card = el('div', 'vh-release');
  const header = el('div', 'vh-release-header');
  const title = el('div', 'vh-release-title');
  title.appendChild(el('span', 'vh-release-version', 'v' + (version == null ? '' : String(version))));
  title.appendChild(el('span', 'vh-badge vh-badge-model', 'Update Available'));
  header.appendChild(title);
  card.appendChild(header);

  const footer = el('div', 'vh-release-footer');
  const btn = el('button', 'btn btn-primary btn-sm', 'Install Update');
  btn.id = 'vh-install-latest';
  btn.type = 'button';
  const problem = el('span', 'vh-install-error');
  problem.id = 'vh-install-error';
  btn.addEventListener('click', () => install(btn, problem));
  footer.appendChild(btn);
  footer.appendChild(problem);
  card.appendChild(footer);
  return card;
}

// A failed install says why and lets the user try again; any answer reloads the page
// (false: nothing newer on the feed, so the card may be stale).
async function install(btn, problem) {
  if (btn.disabled) return;
  btn.disabled = true;
  btn.textContent = 'Installing...';
  problem.textContent = '';
  try {
    await installUpdate();
  } catch (err) {
    problem.textContent = 'Install failed: ' + errText(err);
    reportUpdateProblem('Update install failed: ' + errText(err));
    btn.disabled = false;
    btn.textContent = 'Install Update';
    return;
  }
  await loadVersionHistory();
}

// The last failed check or install of this run, else the failure the native
// side keeps from its last periodic check; nothing when neither failed.
let lastCheckError = '';

function showProblem() {
  let box = $('vh-update-problem');
  const list = $('vh-list');
  if (!box && list) {
    box = el('div', 'vh-update-problem');
    box.id = 'vh-update-problem';
    box.setAttribute('role', 'status');
    list.before(box);
  }
  if (!box) return;
  const text = updateProblem() || (lastCheckError ? 'The last update check failed: ' + lastCheckError : '');
  box.textContent = text;
  box.hidden = text === '';
}

export async function loadVersionHistory() {
  const refresh = $('vh-refresh-btn');
  if (refresh) refresh.onclick = () => { loadVersionHistory(); };
  const mine = ++_generation;
  const list = $('vh-list');
  let info;
  let update;
  try {
    info = (await getAppInfo()) || {};
    update = (await getUpdateInfo()) || {};
  } catch (err) {
    if (mine !== _generation || !list) return;
    list.replaceChildren(emptyState('Failed to load version info: ' + errText(err)));
    return;
  }
  if (mine !== _generation || !list) return;
  lastCheckError = update.error == null ? '' : String(update.error);
  showProblem();
  showCurrent(info.version);
  if (update.available === true) list.replaceChildren(releaseCard(update.version));
  else list.replaceChildren(emptyState('You are running the latest version.'));
}

on('update-problem', () => {
  if (currentPage() === 'versions') showProblem();
});

// The page's section.
const markup = `
<div class="page-header">
  <h1>Version History</h1>
  <div class="page-actions"><button class="btn btn-ghost btn-sm" id="vh-refresh-btn" type="button">Refresh</button></div>
</div>
<div class="page-body">
  <div id="vh-current"></div>
  <div class="vh-list" id="vh-list"><div class="empty-state">Loading releases...</div></div>
</div>
`;

registerPage('versions', {
  markup, enter: () => loadVersionHistory(), loadVersionHistory });
