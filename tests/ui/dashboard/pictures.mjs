// Item and badge pictures for the value pages' screenshots: each item name
// gets its own colour, so a picture that lands on the wrong card or fails to
// show is visible in the image. Served through the harness's `images` option.
import { makePng } from '../support/harness.mjs';

const BADGE_COLOURS = { mega: [168, 85, 247], neon: [141, 197, 62], fly: [125, 211, 252], ride: [249, 168, 212] };

// FNV-1a over the name, spread over the colour wheel.
function hue(name) {
  let h = 0x811c9dc5;
  for (const ch of name) h = Math.imul(h ^ ch.codePointAt(0), 0x01000193) >>> 0;
  return (Math.imul(h, 2654435761) >>> 0) % 360;
}

// HSL (saturation 0.65, lightness 0.55) to RGB.
function rgbOfHue(h) {
  const s = 0.65;
  const l = 0.55;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return [r, g, b].map((v) => Math.round((v + m) * 255));
}

// A disc with a light rim and a darker lower half, in the given colour.
function disc(size, [r, g, b]) {
  const mid = (size - 1) / 2;
  const radius = size * 0.42;
  return makePng(size, (x, y) => {
    const d = Math.hypot(x - mid, y - mid);
    if (d > radius + 1) return [0, 0, 0, 0];
    const a = d <= radius ? 255 : Math.round(255 * (radius + 1 - d));
    const shade = y > mid ? 0.75 : 1;
    const rim = d > radius - 2 ? 1.25 : 1;
    return [r, g, b].map((v) => Math.min(255, Math.round(v * shade * rim))).concat(a);
  });
}

const cache = new Map();

// The `images` option: `/item/<name>` and `/badge/<key>` pictures; other paths 404.
export async function itemPictures(path) {
  if (cache.has(path)) return cache.get(path);
  let png = null;
  const item = /^\/item\/(.+)$/.exec(path);
  const badge = /^\/badge\/([a-z]+)$/.exec(path);
  if (item) png = disc(64, rgbOfHue(hue(item[1])));
  else if (badge && BADGE_COLOURS[badge[1]]) png = disc(24, BADGE_COLOURS[badge[1]]);
  cache.set(path, png);
  return png;
}
