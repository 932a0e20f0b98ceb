// Capture page rules that need no DOM: image texts, crop labels, confidence
// classes, verdict badges and the crop-folder fingerprint.

// A screenshot or crop is shown only when its Base64 text is plain Base64.
const BASE64 = /^[A-Za-z0-9+/=]+$/;

export function isBase64Image(data) {
  return typeof data === 'string' && BASE64.test(data);
}

// The image address of a Base64 PNG, or null when the text is not plain Base64.
export function pngDataUrl(data) {
  return isBase64Image(data) ? 'data:image/png;base64,' + data : null;
}

// "003_Shadow_Dragon_0.97.png" gives "Shadow Dragon (0.97)": the leading part
// dropped, the last part the confidence, the words between joined by spaces.
// A name without that shape is shown as it is, without ".png".
export function cropLabel(filename) {
  const base = String(filename == null ? '' : filename).replace(/\.png$/i, '');
  const parts = base.split('_');
  if (parts.length < 3) return base;
  const confidence = parts[parts.length - 1];
  return parts.slice(1, -1).join(' ') + ' (' + confidence + ')';
}

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// A 0..1 share as a percentage with one decimal ("97.0%"), or "?%".
export function percentText(v) {
  return finite(v) ? (v * 100).toFixed(1) + '%' : '?%';
}

// The confidence class of a recognised item: high from 0.9, mid from 0.7.
export function confidenceClass(v) {
  if (!finite(v)) return 'tc-conf-low';
  if (v >= 0.9) return 'tc-conf-high';
  if (v >= 0.7) return 'tc-conf-mid';
  return 'tc-conf-low';
}

// A Frost Dragon amount with two decimals, or "?".
export function frostText(v) {
  return finite(v) ? v.toFixed(2) : '?';
}

export function verdictClass(verdict) {
  if (verdict === 'WIN') return 'tc-win';
  if (verdict === 'LOSS') return 'tc-loss';
  return 'tc-fair';
}

// "WIN (+12.5%)", "FAIR (0.0%)", "LOSS (-3.0%)", or the verdict alone.
export function verdictText(verdict, percentDiff) {
  let text = String(verdict);
  if (finite(percentDiff)) text += ' (' + (percentDiff > 0 ? '+' : '') + percentDiff.toFixed(1) + '%)';
  return text;
}

// The badge classes in the order the panel lists them.
export const BADGE_CLASSES = ['Neon', 'Mega', 'Fly', 'Ride'];

// What the crop box drew last: "name:file,file|name:file".
export function cropFingerprint(folders) {
  if (!Array.isArray(folders)) return '';
  return folders.map((f) => {
    const folder = f || {};
    const images = Array.isArray(folder.images) ? folder.images : [];
    return String(folder.name) + ':' + images.map((i) => String((i || {}).filename)).join(',');
  }).join('|');
}

export function folderTitle(name) {
  return name === 'my_items' ? 'Your Items' : 'Their Items';
}
