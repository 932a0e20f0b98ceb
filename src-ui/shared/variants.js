// Variant rules shared by every page. DOM-free.
//
// A variant text (badges, history tiers, trade items) is read lower-cased with
// all white space removed; "mega" wins over "neon"; absent or "Regular" means no
// variant. A key of an item's `variants` object is built from four toggles by
// `getVariantName`.

// The variant text lower-cased with all white space removed.
export function squashVariant(variant) {
  return typeof variant === 'string' ? variant.toLowerCase().replace(/\s+/g, '') : '';
}

// "mega", "neon" or "" (neither) of a variant text.
export function variantTier(variant) {
  const v = squashVariant(variant);
  if (v.includes('mega')) return 'mega';
  if (v.includes('neon')) return 'neon';
  return '';
}

// The badge words of a variant text, e.g. "Mega Fly" -> ["Mega", "Fly"]; an
// unknown text is one word as it stands.
export function splitVariant(variant) {
  if (variant == null || variant === '' || variant === 'Regular') return [];
  const v = squashVariant(variant);
  const words = [];
  const tier = variantTier(variant);
  if (tier === 'mega') words.push('Mega');
  else if (tier === 'neon') words.push('Neon');
  if (v.includes('fly')) words.push('Fly');
  if (v.includes('ride')) words.push('Ride');
  if (words.length === 0) words.push(String(variant));
  return words;
}

// The badge image keys of a variant text: "mega" or "neon" first, then "fly",
// "ride". Absent, "Regular" or an unrecognised text gives none.
export function variantBadgeKeys(variant) {
  if (variant == null || variant === '' || variant === 'Regular') return [];
  const v = squashVariant(String(variant));
  const keys = [];
  const tier = variantTier(v);
  if (tier) keys.push(tier);
  if (v.includes('fly')) keys.push('fly');
  if (v.includes('ride')) keys.push('ride');
  return keys;
}

// The key of an item's `variants` object for the toggles {fly, ride, neon, mega}.
export function getVariantName(mods) {
  const m = mods || {};
  const tail = m.fly && m.ride ? 'FlyRide' : m.fly ? 'Fly' : m.ride ? 'Ride' : '';
  if (m.mega) return tail ? `Mega${tail}` : 'NpMega';
  if (m.neon) return tail ? `Neon${tail}` : 'NpNeon';
  return tail || 'NpRegular';
}

function variantWords(mods) {
  const m = mods || {};
  const words = [];
  if (m.mega) words.push('Mega');
  else if (m.neon) words.push('Neon');
  if (m.fly) words.push('Fly');
  if (m.ride) words.push('Ride');
  return words;
}

export function getVariantDisplayName(mods) {
  const words = variantWords(mods);
  return words.length ? words.join(' ') : 'No Potion';
}

// The label stored for a chosen variant: the words run together, or "Regular".
export function getVariantLabel(mods) {
  const words = variantWords(mods);
  return words.length ? words.join('') : 'Regular';
}

// The history tier of a variant: "Mega", "Neon" or "Normal".
export function getHistoryVariant(variant) {
  const tier = variantTier(variant);
  if (tier === 'mega') return 'Mega';
  if (tier === 'neon') return 'Neon';
  return 'Normal';
}

export function variantToMods(variant) {
  const v = squashVariant(variant);
  const mega = v.includes('mega');
  return { fly: v.includes('fly'), ride: v.includes('ride'), neon: v.includes('neon') && !mega, mega };
}

// The colour class of a variant tag (the console's trade lines).
export function variantColorClass(variant) {
  const v = squashVariant(variant == null ? '' : String(variant));
  const tier = variantTier(v);
  if (tier === 'mega') return 'var-mega';
  if (tier === 'neon') return 'var-neon';
  if (v === 'flyride') return 'var-flyride';
  if (v === 'fly') return 'var-fly';
  if (v === 'ride') return 'var-ride';
  return 'var-default';
}
