// The stand-in for a picture that is missing or fails to load: drawn in the
// picture's own box, so that cards and rows keep their shape. An item shows
// its initial on its rarity colour; a category tile shows the category's
// glyph. DOM-free apart from showPlaceholder, which only touches the image it
// is given; the pictures are data addresses, which every page's content
// policy allows.

export const RARITY_COLOURS = Object.freeze({
  Common: '#7c7c88',
  Uncommon: '#3f9f52',
  Rare: '#3f7fe0',
  'Ultra Rare': '#9a5ee0',
  Legendary: '#d99a18',
});
const NEUTRAL = '#5a5a6a';

const GLYPHS = Object.freeze({
  // A paw: four toes over a pad.
  pets: '<circle cx="22" cy="24" r="5"/><circle cx="32" cy="19" r="5"/><circle cx="42" cy="24" r="5"/>'
    + '<circle cx="47" cy="34" r="4.5"/><path d="M20 44c0-8 6-14 12-14s12 6 12 14c0 5-5 7-12 7s-12-2-12-7z"/>',
  // A box: every other category.
  other: '<path d="M32 14l16 8v20l-16 8-16-8V22z" fill="none" stroke="#fff" stroke-width="4" stroke-linejoin="round"/>'
    + '<path d="M16 22l16 8 16-8M32 30v20" fill="none" stroke="#fff" stroke-width="4" stroke-linejoin="round"/>',
});

// The first letter (or other character) of a name, upper-cased; "?" for none.
export function itemInitial(name) {
  const text = String(name ?? '').trim();
  if (text === '') return '?';
  return Array.from(text)[0].toLocaleUpperCase('en');
}

export function rarityColour(rarity) {
  return Object.prototype.hasOwnProperty.call(RARITY_COLOURS, rarity) ? RARITY_COLOURS[rarity] : NEUTRAL;
}

function xmlText(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function svgAddress(body, colour) {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
    + '<rect width="64" height="64" rx="14" fill="' + colour + '"/>' + body + '</svg>';
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

// The placeholder picture of an item (`name`, `rarity`), or of a category
// (`category`, used when no name is given).
export function placeholderImage({ name, rarity, category } = {}) {
  if ((name == null || name === '') && category) {
    const glyph = GLYPHS[category] || GLYPHS.other;
    return svgAddress('<g fill="#fff">' + glyph + '</g>', NEUTRAL);
  }
  const letter = '<text x="32" y="33" text-anchor="middle" dominant-baseline="central" font-family="Segoe UI, DejaVu Sans, Arial, Helvetica, sans-serif"'
    + ' font-size="30" font-weight="700" fill="#fff">' + xmlText(itemInitial(name)) + '</text>';
  return svgAddress(letter, rarityColour(rarity));
}

// The attributes that mark an image of markup text for its placeholder; the
// values go through `escape` (the page's HTML escape).
export function placeholderAttrs(escape, { name, rarity, category } = {}) {
  let out = ' data-ph-name="' + escape(name == null ? '' : String(name)) + '"';
  if (rarity) out += ' data-ph-rarity="' + escape(String(rarity)) + '"';
  if (category) out += ' data-ph-category="' + escape(String(category)) + '"';
  return out;
}

// Marks an image element for its placeholder.
export function markPlaceholder(img, { name, rarity, category } = {}) {
  img.dataset.phName = name == null ? '' : String(name);
  if (rarity) img.dataset.phRarity = String(rarity);
  else delete img.dataset.phRarity;
  if (category) img.dataset.phCategory = String(category);
  else delete img.dataset.phCategory;
  delete img.dataset.phShown;
  img.classList.remove('img-placeholder');
  return img;
}

// Puts the placeholder into a failed image that is marked for one; answers
// whether it did. An image whose placeholder itself fails is left as it is.
export function showPlaceholder(img) {
  if (!img || !img.dataset || img.dataset.phName === undefined || img.dataset.phShown) return false;
  img.dataset.phShown = '1';
  img.classList.add('img-placeholder');
  img.style.visibility = '';
  img.src = placeholderImage({ name: img.dataset.phName, rarity: img.dataset.phRarity, category: img.dataset.phCategory });
  return true;
}
