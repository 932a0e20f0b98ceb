// Value units and value texts shared by every page. DOM-free: the page tests
// import this file as it ships.
//
// Every value travels and is summed in Frost Dragon units (FD); Ride Potion
// units (RP) exist only for display.
export const FROST_TO_RP = 143;

// A number, or 0 for anything that is not a finite number.
export function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function toRp(frost) {
  return num(frost) * FROST_TO_RP;
}

// An FD value for the overlay: two decimals from 1, three from 0.01, else four.
export function formatFrost(v) {
  const n = num(v);
  if (n >= 1) return n.toFixed(2);
  if (n >= 0.01) return n.toFixed(3);
  return n.toFixed(4);
}

// An RP value for the overlay: grouped whole numbers from 100, one decimal from 1, else two.
export function formatRp(v) {
  const n = num(v);
  if (n >= 100) return Math.round(n).toLocaleString(undefined, { maximumFractionDigits: 0 });
  if (n >= 1) return n.toFixed(1);
  return n.toFixed(2);
}

// A value of the dashboard in the unit of `mode` ("rp" or "frost"):
// {val, label, color}; RP as text with exactly two decimals, FD unchanged.
export function fmtVal(frostValue, mode) {
  if (mode === 'rp') {
    return { val: toRp(frostValue).toFixed(2), label: 'RP', color: 'var(--ride-potion)' };
  }
  return { val: frostValue, label: 'Frost', color: 'var(--frost)' };
}

export const CATEGORY_LABELS = Object.freeze({
  pets: 'Pets',
  other: 'Other',
  pet_accessories: 'Pet Accessories',
  transport: 'Transport',
  strollers: 'Strollers',
  roleplay: 'Roleplay',
  gifts: 'Gifts',
  food: 'Food',
  toys: 'Toys',
  stickers: 'Stickers',
  eggs: 'Eggs',
  houses: 'Houses',
});

// The label of a category key; a key without a label is shown unchanged.
export function categoryLabel(key) {
  return Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, key) ? CATEGORY_LABELS[key] : key;
}

// The first non-empty of an item's displayCategory, assetCategory, category; else "other".
export function categoryKey(item) {
  const it = item || {};
  for (const k of ['displayCategory', 'assetCategory', 'category']) {
    if (typeof it[k] === 'string' && it[k] !== '') return it[k];
  }
  return 'other';
}

export function displayCategory(item) {
  return categoryLabel(categoryKey(item));
}

// A value with its unit for the calculators: "143 RP", "1.00 FD".
export function formatUnitValue(frost, mode) {
  return mode === 'frost' ? formatFrost(frost) + ' FD' : formatRp(toRp(frost)) + ' RP';
}

// The value list ("pets" or "other") an item of `category` is kept in: the
// category a caller passes when it opens an item from elsewhere.
export function valueListOf(category) {
  return category === 'pets' ? 'pets' : 'other';
}
