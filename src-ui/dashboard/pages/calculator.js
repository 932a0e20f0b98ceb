// Dashboard trade calculator page: two offer sides of item slots, an item
// picker with pet variants, and the verdict card. The trade lives in memory only. Totals, the verdict rule, the
// value texts and the variant keys are the shared ones the overlay uses.
import { bridgeMethod, registerPage, getValueMode, IMAGE_ORIGIN, itemImg, badgeImg } from '../frame.js';
import { num, formatUnitValue, formatRp, formatFrost, toRp } from '../../shared/values.js';
import { computeVerdict, sumValues, barShares } from '../../shared/verdict.js';
import { getVariantName, getVariantDisplayName, getVariantLabel, variantBadgeKeys } from '../../shared/variants.js';
import { markPlaceholder, showPlaceholder } from '../../shared/placeholder.js';
import { countText } from '../../shared/text.js';

const valuesSearch = bridgeMethod('valuesSearch');
const valuesGetItems = bridgeMethod('valuesGetItems');
const valuesGetItem = bridgeMethod('valuesGetItem');

export const SLOT_COUNT = 8;
const SEARCH_DELAY_MS = 200;
const PICKER_LIST = 60;
const PICKER_CARDS = 80;

export const calc = {
  yours: [],
  theirs: [],
  mode: 'rp',
};

const picker = {
  side: 'yours',
  search: '',
  category: '',
  timer: null,
  generation: 0,
  pickGeneration: 0,
  pet: null,
  full: null,
  mods: { mega: false, neon: false, fly: false, ride: false },
  badgesMade: false,
};

const byId = (id) => document.getElementById(id);

export function fmt(frost) {
  return formatUnitValue(frost, calc.mode);
}

// The amount of a variant price without its unit.
function fmtAmount(frost) {
  return calc.mode === 'frost' ? formatFrost(frost) : formatRp(toRp(frost));
}

// The verdict card's texts for two totals (FD).
export function verdictView(yours, theirs) {
  const y = num(yours);
  const t = num(theirs);
  const diff = t - y;
  const { verdict, percentDiff } = computeVerdict(y, t);
  const pct = Math.abs(percentDiff);
  let label = verdict;
  let cls = verdict === 'WIN' ? 'win' : verdict === 'LOSS' ? 'loss' : 'fair';
  if (y === 0 && t === 0) {
    label = 'EMPTY';
    cls = 'fair';
  }
  let diffText;
  if (y === 0 && t === 0) diffText = 'Add items to both sides';
  else if (pct < 0.5) diffText = 'Even';
  else diffText = (diff > 0 ? '+' : diff < 0 ? '-' : '~') + pct.toFixed(1) + '% \u00b7 ' + fmt(Math.abs(diff)) + ' difference';
  return { label, cls, diffText, yours: fmt(y), theirs: fmt(t), bar: barShares(y, t) };
}

// The badge keys of a variant label: mega or neon, then fly and ride.
export const badgeKeys = variantBadgeKeys;

// An item picture asked again once when it fails, then shown as the item's
// placeholder (the frame's image fallback); a badge (no `stand`) is hidden.
function hideOnErrorImg(src, className, stand) {
  const img = document.createElement('img');
  img.className = className;
  img.loading = 'lazy';
  img.alt = '';
  img.draggable = false;
  img.setAttribute('data-hide-on-error', '');
  img.setAttribute('data-retry', '');
  if (stand) markPlaceholder(img, stand);
  img.src = src;
  return img;
}

function renderVerdict() {
  const v = verdictView(sumValues(calc.yours), sumValues(calc.theirs));
  const label = byId('calc-verdict-label');
  label.className = 'calc-verdict-label ' + v.cls;
  label.textContent = v.label;
  const card = byId('calc-verdict-card');
  card.classList.remove('verdict-win', 'verdict-loss', 'verdict-fair');
  card.classList.add('verdict-' + v.cls);
  const diff = byId('calc-verdict-diff');
  diff.className = 'calc-verdict-diff ' + v.cls;
  diff.textContent = v.diffText;
  byId('calc-total-yours').textContent = v.yours;
  byId('calc-total-theirs').textContent = v.theirs;
  byId('calc-bar-yours').style.flexGrow = v.bar.yours;
  byId('calc-bar-theirs').style.flexGrow = v.bar.theirs;
}

function itemSlot(side, item, index) {
  const slot = document.createElement('div');
  slot.className = 'calc-slot item';
  const rm = document.createElement('button');
  rm.type = 'button';
  rm.className = 'calc-slot-remove';
  rm.title = 'Remove';
  rm.textContent = '\u2715';
  rm.addEventListener('click', (e) => {
    e.stopPropagation();
    calc[side].splice(index, 1);
    render();
  });
  const chip = document.createElement('span');
  chip.className = 'calc-slot-value';
  chip.textContent = fmt(item.value);
  const media = document.createElement('div');
  media.className = 'calc-slot-media';
  media.appendChild(hideOnErrorImg(itemImg(item.name), 'calc-slot-img', { name: item.name, rarity: item.rarity }));
  const keys = badgeKeys(item.variant);
  if (keys.length) {
    const cluster = document.createElement('span');
    cluster.className = 'calc-badges';
    for (const k of keys) {
      const b = document.createElement('span');
      b.className = 'calc-badge calc-badge-' + k;
      const img = document.createElement('img');
      img.src = badgeImg(k);
      img.width = 14;
      img.height = 14;
      img.alt = '';
      img.loading = 'lazy';
      img.addEventListener('error', () => { img.remove(); });
      const letter = document.createElement('span');
      letter.className = 'calc-badge-letter';
      letter.textContent = k.charAt(0).toUpperCase();
      b.append(img, letter);
      cluster.appendChild(b);
    }
    media.appendChild(cluster);
  }
  const name = document.createElement('span');
  name.className = 'calc-slot-name';
  name.textContent = String(item.name ?? '');
  slot.append(rm, chip, media, name);
  return slot;
}

function renderSide(side) {
  const grid = byId('calc-grid-' + side);
  const items = calc[side];
  const cells = items.map((it, i) => itemSlot(side, it, i));
  const add = document.createElement('button');
  add.type = 'button';
  add.className = 'calc-slot add';
  add.title = 'Add item';
  add.setAttribute('aria-label', 'Add item');
  const plus = document.createElement('img');
  plus.src = '../assets/plus_button.png';
  plus.width = 76;
  plus.height = 76;
  plus.alt = 'Add item';
  plus.draggable = false;
  add.appendChild(plus);
  add.addEventListener('click', () => openPicker(side));
  cells.push(add);
  for (let i = items.length + 1; i < SLOT_COUNT; i++) {
    const empty = document.createElement('div');
    empty.className = 'calc-slot empty';
    cells.push(empty);
  }
  grid.replaceChildren(...cells);
  byId('calc-count-' + side).textContent = countText(items.length, 'item');
}

function render() {
  renderSide('yours');
  renderSide('theirs');
  renderVerdict();
}

// ---------------------------------------------------------------------------
// Picker.
// ---------------------------------------------------------------------------

function pickerShown() {
  return !byId('calc-picker-backdrop').classList.contains('hidden');
}

function showBrowse() {
  byId('calc-picker-browse').classList.remove('hidden');
  byId('calc-variant-view').classList.add('hidden');
}

function openPicker(side) {
  picker.side = side === 'theirs' ? 'theirs' : 'yours';
  byId('calc-picker-side').textContent = picker.side === 'yours' ? 'Your Offer' : 'Their Offer';
  byId('calc-picker-backdrop').classList.remove('hidden');
  showBrowse();
  picker.pet = null;
  picker.full = null;
  const input = byId('calc-picker-input');
  input.value = '';
  picker.search = '';
  picker.category = '';
  document.querySelectorAll('#calc-picker-browse .calc-pcat').forEach((p) => p.classList.toggle('active', p.dataset.cat === ''));
  loadPicker();
  setTimeout(() => { if (pickerShown()) input.focus(); }, 40);
}

export function closePicker() {
  byId('calc-picker-backdrop').classList.add('hidden');
  clearTimeout(picker.timer);
  picker.timer = null;
  picker.generation += 1;
  picker.pet = null;
  picker.full = null;
}

function pickerNote(text) {
  const note = document.createElement('div');
  note.className = 'calc-picker-note';
  note.textContent = text;
  byId('calc-picker-grid').replaceChildren(note);
}

async function loadPicker() {
  picker.generation += 1;
  const gen = picker.generation;
  pickerNote('Loading\u2026');
  const q = picker.search.trim();
  const cat = picker.category;
  let items;
  try {
    items = q !== ''
      ? await valuesSearch(q)
      : await (cat ? valuesGetItems(cat, undefined, 'value', 'desc', PICKER_LIST, 0)
        : valuesGetItems(undefined, undefined, 'value', 'desc', PICKER_LIST, 0));
  } catch (err) {
    if (gen !== picker.generation) return;
    console.warn('[calc] picker load failed', err);
    pickerNote("Couldn't load items");
    return;
  }
  if (gen !== picker.generation) return;
  let list = Array.isArray(items) ? items.filter((it) => it && typeof it === 'object') : [];
  if (cat) list = list.filter((it) => it.category === cat);
  renderPicker(list);
}

function listValue(it) {
  if (typeof it.value === 'number') return it.value;
  if (typeof it.baseValue === 'number') return it.baseValue;
  return 0;
}

function renderPicker(items) {
  if (items.length === 0) {
    pickerNote('No matches');
    return;
  }
  const cards = items.slice(0, PICKER_CARDS).map((it) => {
    const card = document.createElement('button');
    card.type = 'button';
    card.className = 'calc-pick-card';
    card.appendChild(hideOnErrorImg(itemImg(it.name), 'calc-pick-img', { name: it.name, rarity: it.rarity }));
    const name = document.createElement('span');
    name.className = 'calc-pick-name';
    name.textContent = String(it.name ?? '');
    const val = document.createElement('span');
    val.className = 'calc-pick-val';
    val.textContent = fmt(listValue(it));
    card.append(name, val);
    card.addEventListener('click', () => onPickItem(it));
    return card;
  });
  byId('calc-picker-grid').replaceChildren(...cards);
}

function addItem(side, item) {
  calc[side].push(item);
  closePicker();
  render();
}

async function onPickItem(it) {
  const category = typeof it.category === 'string' && it.category !== '' ? it.category : 'other';
  const plain = {
    name: String(it.name ?? ''), category, value: listValue(it), variant: 'Regular',
    rarity: typeof it.rarity === 'string' ? it.rarity : '',
  };
  const side = picker.side;
  // The newest pick wins: a pet picked after this one, a new list or a closed
  // picker drops this pet's answer.
  picker.pickGeneration += 1;
  const pick = picker.pickGeneration;
  if (category === 'pets') {
    const gen = picker.generation;
    let full = null;
    try {
      full = await valuesGetItem(category, plain.name);
    } catch (err) {
      console.warn('[calc] getItem failed', err);
    }
    if (gen !== picker.generation || pick !== picker.pickGeneration || !pickerShown()) return;
    if (full && full.variants && typeof full.variants === 'object') {
      openVariantView(plain, full);
      return;
    }
  }
  addItem(side, plain);
}

function openVariantView(pet, full) {
  picker.pet = pet;
  picker.full = full;
  picker.mods = { mega: false, neon: false, fly: false, ride: false };
  byId('calc-picker-browse').classList.add('hidden');
  byId('calc-variant-view').classList.remove('hidden');
  if (!picker.badgesMade) {
    picker.badgesMade = true;
    document.querySelectorAll('#calc-variant-view .calc-var-btn').forEach((btn) => {
      const img = hideOnErrorImg(badgeImg(btn.dataset.mod), 'calc-vbtn-badge');
      img.width = 16;
      img.height = 16;
      img.alt = btn.dataset.mod.charAt(0).toUpperCase();
      btn.insertBefore(img, btn.firstChild);
    });
  }
  const img = byId('calc-variant-img');
  img.style.visibility = 'visible';
  img.setAttribute('data-retry', '');
  delete img.dataset.retried;
  markPlaceholder(img, { name: pet.name, rarity: pet.rarity });
  img.src = itemImg(pet.name);
  byId('calc-variant-name').textContent = pet.name;
  byId('calc-variant-cat').textContent = pet.category === 'pets' ? 'Pets' : 'Other';
  refreshVariantUI();
}

export function refreshVariantUI() {
  document.querySelectorAll('#calc-variant-view .calc-var-btn').forEach((b) => {
    b.classList.toggle('active', !!picker.mods[b.dataset.mod]);
  });
  byId('calc-variant-value').setAttribute('data-label', 'Value \u2014 ' + getVariantDisplayName(picker.mods));
  const price = byId('calc-variant-price');
  const sub = byId('calc-variant-sub');
  const table = picker.full && picker.full.variants;
  const unit = calc.mode === 'frost' ? 'FD' : 'RP';
  if (!table || typeof table !== 'object') {
    price.textContent = '\u2014';
    sub.textContent = '';
    return;
  }
  const entry = table[getVariantName(picker.mods)];
  if (!entry || typeof entry !== 'object') {
    price.textContent = 'N/A';
    sub.textContent = unit;
    return;
  }
  price.textContent = fmtAmount(entry.frost);
  sub.textContent = unit;
}

function onVariantPill(mod) {
  if (!(mod in picker.mods)) return;
  if (mod === 'mega' && !picker.mods.mega) picker.mods.neon = false;
  if (mod === 'neon' && !picker.mods.neon) picker.mods.mega = false;
  picker.mods[mod] = !picker.mods[mod];
  refreshVariantUI();
}

function confirmVariantAdd() {
  const table = picker.full && picker.full.variants;
  const entry = table && table[getVariantName(picker.mods)];
  if (!picker.pet || !entry || typeof entry !== 'object') return;
  addItem(picker.side, { ...picker.pet, value: num(entry.frost), variant: getVariantLabel(picker.mods) });
}

// ---------------------------------------------------------------------------
// Start.
// ---------------------------------------------------------------------------

// Item pictures that fail once are asked again with a fresh address; a second
// failure shows the item's placeholder (a badge is hidden).
function installImageRetry(root) {
  root.addEventListener('error', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || !img.hasAttribute('data-retry')) return;
    const src = img.getAttribute('src') || '';
    if (IMAGE_ORIGIN && src.startsWith(IMAGE_ORIGIN + '/') && !img.dataset.retried) {
      img.dataset.retried = '1';
      img.style.visibility = 'hidden';
      setTimeout(() => {
        img.style.visibility = 'visible';
        img.src = src + (src.includes('?') ? '&' : '?') + 'r=' + Date.now();
      }, 0);
      return;
    }
    if (!showPlaceholder(img)) img.style.visibility = 'hidden';
  }, true);
}

export function setMode(m) {
  if (m !== 'rp' && m !== 'frost') return;
  calc.mode = m;
  document.querySelectorAll('#calc-mode-toggle .calc-mode-btn').forEach((b) => b.classList.toggle('active', b.dataset.mode === m));
  render();
  if (picker.full) refreshVariantUI();
}

function wire() {
  byId('calc-mode-toggle').addEventListener('click', (e) => {
    const btn = e.target.closest('.calc-mode-btn');
    if (btn) setMode(btn.dataset.mode);
  });
  byId('calc-clear-btn').addEventListener('click', () => {
    if (calc.yours.length === 0 && calc.theirs.length === 0) return;
    calc.yours = [];
    calc.theirs = [];
    render();
  });
  const input = byId('calc-picker-input');
  input.addEventListener('input', () => {
    clearTimeout(picker.timer);
    picker.timer = setTimeout(() => {
      picker.timer = null;
      picker.search = input.value;
      loadPicker();
    }, SEARCH_DELAY_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closePicker();
    }
  });
  document.querySelector('#calc-picker-browse .calc-pcats').addEventListener('click', (e) => {
    const pill = e.target.closest('.calc-pcat');
    if (!pill) return;
    document.querySelectorAll('#calc-picker-browse .calc-pcat').forEach((p) => p.classList.toggle('active', p === pill));
    picker.category = pill.dataset.cat || '';
    clearTimeout(picker.timer);
    picker.timer = null;
    picker.search = input.value;
    loadPicker();
  });
  byId('calc-picker-x').addEventListener('click', closePicker);
  byId('calc-variant-x').addEventListener('click', closePicker);
  const backdrop = byId('calc-picker-backdrop');
  backdrop.addEventListener('click', (e) => { if (e.target === backdrop) closePicker(); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && pickerShown()) closePicker();
  });
  byId('calc-variant-back-btn').addEventListener('click', () => {
    picker.pet = null;
    picker.full = null;
    showBrowse();
  });
  document.querySelector('#calc-variant-view .calc-var-pills').addEventListener('click', (e) => {
    const btn = e.target.closest('.calc-var-btn');
    if (btn) onVariantPill(btn.dataset.mod);
  });
  byId('calc-variant-add-btn').addEventListener('click', confirmVariantAdd);
}

let started = false;

export function init() {
  if (started) return;
  started = true;
  installImageRetry(byId('page-calculator'));
  installImageRetry(byId('calc-picker-backdrop'));
  wire();
  const m = getValueMode();
  if (m === 'rp' || m === 'frost') setMode(m);
  else render();
}

export function refresh() {
  render();
}

// Each entry shows the totals in the dashboard's current unit.
// The page's section.
// The item picker, a dialog over the whole window.
const dialogs = `
<div class="calc-picker-backdrop hidden" id="calc-picker-backdrop">
  <div class="calc-picker" id="calc-picker" role="dialog" aria-modal="true">
    <div class="calc-picker-browse" id="calc-picker-browse">
      <div class="calc-picker-head">
        <div><div class="calc-picker-side" id="calc-picker-side">Your Offer</div><div class="calc-picker-title">Pick an item</div></div>
        <button class="calc-picker-x" id="calc-picker-x" type="button" aria-label="Close">&#x2715;</button>
      </div>
      <div class="calc-picker-search">
        <input class="calc-picker-input" id="calc-picker-input" type="text" placeholder="Search items..." autocomplete="off" spellcheck="false">
        <div class="calc-pcats">
          <button class="calc-pcat active" type="button" data-cat="">All</button>
          <button class="calc-pcat" type="button" data-cat="pets">Pets</button>
          <button class="calc-pcat" type="button" data-cat="other">Other</button>
        </div>
      </div>
      <div class="calc-picker-grid" id="calc-picker-grid"></div>
    </div>
    <div class="calc-variant-view hidden" id="calc-variant-view">
      <div class="calc-variant-top">
        <button class="btn btn-ghost btn-sm" id="calc-variant-back-btn" type="button">Back to list</button>
        <button class="calc-picker-x" id="calc-variant-x" type="button" aria-label="Close">&#x2715;</button>
      </div>
      <div class="calc-variant-main">
        <div class="calc-variant-hero">
          <img class="calc-variant-img" id="calc-variant-img" alt="" draggable="false" data-hide-on-error>
          <div class="calc-var-pills">
            <div class="calc-var-group" data-group="potion">
              <button class="calc-var-btn" type="button" data-mod="mega" title="Mega"><span class="calc-vbtn-label">M</span></button>
              <button class="calc-var-btn" type="button" data-mod="neon" title="Neon"><span class="calc-vbtn-label">N</span></button>
            </div>
            <div class="calc-var-group" data-group="traits">
              <button class="calc-var-btn" type="button" data-mod="fly" title="Fly"><span class="calc-vbtn-label">F</span></button>
              <button class="calc-var-btn" type="button" data-mod="ride" title="Ride"><span class="calc-vbtn-label">R</span></button>
            </div>
          </div>
        </div>
        <div class="calc-variant-info">
          <div class="calc-variant-kicker">Item detail</div>
          <div class="calc-variant-name" id="calc-variant-name"></div>
          <span class="calc-variant-cat" id="calc-variant-cat">Pets</span>
          <div class="calc-variant-value" id="calc-variant-value" data-label="Value — No Potion"><span class="calc-variant-price" id="calc-variant-price">—</span> <span class="calc-variant-sub" id="calc-variant-sub"></span></div>
        </div>
      </div>
      <div class="calc-variant-foot">
        <span class="calc-variant-hint" id="calc-variant-hint">Toggle the pills on the image to configure the variant.</span>
        <button class="btn btn-primary btn-sm" id="calc-variant-add-btn" type="button">Add to trade</button>
      </div>
    </div>
  </div>
</div>
`;

const markup = `
<div class="page-header calc-head">
  <h1>Trade Calculator</h1>
  <div class="page-actions">
    <div class="calc-mode-toggle" id="calc-mode-toggle">
      <button class="calc-mode-btn active" type="button" data-mode="rp">RP</button>
      <button class="calc-mode-btn" type="button" data-mode="frost">FD</button>
    </div>
    <button class="btn btn-ghost btn-sm" id="calc-clear-btn" type="button">Clear All</button>
  </div>
</div>
<div class="page-body calc-body">
  <div class="calc-verdict-card" id="calc-verdict-card">
    <div class="calc-verdict-label" id="calc-verdict-label">FAIR</div>
    <div class="calc-verdict-diff" id="calc-verdict-diff"></div>
    <div class="calc-bar"><div class="calc-bar-yours" id="calc-bar-yours"></div><div class="calc-bar-theirs" id="calc-bar-theirs"></div></div>
    <div class="calc-totals"><span class="calc-total-yours" id="calc-total-yours">0.00 RP</span><span class="calc-total-theirs" id="calc-total-theirs">0.00 RP</span></div>
  </div>
  <div class="calc-sides">
    <div class="calc-side calc-side-yours">
      <div class="calc-side-head"><span class="calc-side-label">Your Offer</span><span class="calc-count" id="calc-count-yours">0 items</span></div>
      <div class="calc-grid" id="calc-grid-yours"></div>
    </div>
    <div class="calc-side calc-side-theirs">
      <div class="calc-side-head"><span class="calc-side-label">Their Offer</span><span class="calc-count" id="calc-count-theirs">0 items</span></div>
      <div class="calc-grid" id="calc-grid-theirs"></div>
    </div>
  </div>
</div>
`;

registerPage('calculator', {
  markup,
  dialogs,
  setup: init,
  enter: () => setMode(getValueMode()),
});
