// Layout checks measured in the page: what a player would see as broken at a
// small window or a large zoom. Each fault is one line naming the element.
//
// - text clipped by a box that does not scroll (overflow hidden or clip), unless
//   that box ends it with an ellipsis or a line clamp;
// - text that runs out of its own box (overflow visible), or that touches or
//   overlaps the text of a neighbouring box on the same line;
// - a box whose content is wider than the box (scrollWidth > clientWidth)
//   while it does not scroll: the part of its flow that sticks out;
// - a control (button, field, link, anything focusable) cut by a box that does
//   not scroll, or lying outside the window while no scrolling box holds it.
// - the window's own content larger than the window (the body never scrolls).
// Hidden elements (display, visibility, opacity 0) are not looked at; what a
// scrolling box hides is reachable by scrolling and is not a fault.

export const SIZES = [
  { name: '1200x780', viewport: { width: 1200, height: 780 }, deviceScaleFactor: 1 },
  { name: '900x600', viewport: { width: 900, height: 600 }, deviceScaleFactor: 1 },
  // The 1200 x 780 window at a zoom of 150 %: two thirds of the CSS pixels, each 1.5 device pixels.
  { name: 'zoom150', viewport: { width: 800, height: 520 }, deviceScaleFactor: 1.5 },
];

function findLayoutFaults(rootSelector) {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const faults = [];
  const describe = (el) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    const cls = Array.from(el.classList).slice(0, 2);
    if (cls.length) s += '.' + cls.join('.');
    const t = (el.textContent || '').trim().replace(/\s+/g, ' ');
    return t ? s + ' "' + (t.length > 40 ? t.slice(0, 40) + '…' : t) + '"' : s;
  };
  const seen = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  const ellipsis = (cs) => cs.textOverflow === 'ellipsis' || (cs.webkitLineClamp && cs.webkitLineClamp !== 'none');
  // A rectangle lost to a clipping box on the way up, or lying outside the window.
  const clipped = (start, rect, tolerance, endsWithEllipsis) => {
    for (let a = start; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const r = a.getBoundingClientRect();
      const left = r.left + a.clientLeft;
      const top = r.top + a.clientTop;
      const outX = rect.left < left - tolerance || rect.right > left + a.clientWidth + tolerance;
      const outY = rect.top < top - tolerance || rect.bottom > top + a.clientHeight + tolerance;
      if (outX && !scrolls(cs.overflowX) && !(endsWithEllipsis && ellipsis(cs))) return 'cut sideways by ' + describe(a);
      if (outY && !scrolls(cs.overflowY) && !(endsWithEllipsis && ellipsis(cs) && cs.webkitLineClamp !== 'none')) return 'cut by ' + describe(a);
      if ((outX && scrolls(cs.overflowX)) || (outY && scrolls(cs.overflowY))) return null;
    }
    if (rect.right > W + tolerance || rect.bottom > H + tolerance || rect.left < -tolerance || rect.top < -tolerance) {
      return 'outside the window';
    }
    return null;
  };
  const blockOf = (el) => {
    for (let a = el; a; a = a.parentElement) {
      const d = getComputedStyle(a).display;
      if (d !== 'inline' && d !== 'contents') return a;
    }
    return el;
  };

  const root = document.querySelector(rootSelector) || document.body;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const runs = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const el = node.parentElement;
    if (!el || !seen(el) || el.closest('svg, script, style, option')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    // The glyphs' middle half: a box exactly one line high still shows a whole line.
    const band = { left: r.left, right: r.right, top: r.top + r.height / 4, bottom: r.bottom - r.height / 4 };
    const cut = clipped(el, band, 1, true);
    if (cut) {
      faults.push('text ' + describe(el) + ' ' + cut);
      continue;
    }
    const box = blockOf(el);
    const bs = getComputedStyle(box);
    // What a clipping box shows of its text (an ellipsised name ends at its box).
    const shown = bs.overflowX === 'visible' ? null : box.getBoundingClientRect();
    for (const line of range.getClientRects()) {
      const left = shown ? Math.max(line.left, shown.left) : line.left;
      const right = shown ? Math.min(line.right, shown.right) : line.right;
      if (right > left) runs.push({ el, box, r: { left, right, top: line.top, bottom: line.bottom, height: line.height } });
    }
    if (bs.overflowX === 'visible') {
      const b = box.getBoundingClientRect();
      if (r.right > b.right + 1 || r.left < b.left - 1) faults.push('text ' + describe(el) + ' runs out of ' + describe(box));
    }
  }

  // Texts of two boxes on one line with no room between them: one has run into
  // the other (a squeezed neighbour wraps or loses its gap). Runs of one
  // paragraph touch by nature and are not compared.
  for (let i = 0; i < runs.length; i++) {
    for (let j = i + 1; j < runs.length; j++) {
      const a = runs[i];
      const b = runs[j];
      if (a.box === b.box || a.box.contains(b.box) || b.box.contains(a.box)) continue;
      const shared = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (shared < Math.min(a.r.height, b.r.height) / 2) continue;
      const gap = Math.max(a.r.left, b.r.left) - Math.min(a.r.right, b.r.right);
      if (gap < 2) faults.push('text ' + describe(a.el) + ' runs into ' + describe(b.el));
    }
  }

  // Content wider than its box. A box that clips (hidden, clip) is judged by what
  // it cuts, above: its decorations (glows, shines) are meant to be cut. Outside a
  // clipping box, a part placed on purpose (absolutely, like a badge over a
  // picture's corner) is no fault; a part of the flow that sticks out is.
  const placed = (d, el) => {
    for (let a = d; a && a !== el; a = a.parentElement) {
      const p = getComputedStyle(a).position;
      if (p === 'absolute' || p === 'fixed') return true;
    }
    return false;
  };
  for (const el of root.querySelectorAll('*')) {
    if (!seen(el) || el.closest('svg')) continue;
    const cs = getComputedStyle(el);
    if (cs.overflowX !== 'visible' || cs.display === 'inline' || el.clientWidth === 0) continue;
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    const b = el.getBoundingClientRect();
    const right = b.left + el.clientLeft + el.clientWidth;
    const out = Array.from(el.querySelectorAll('*')).find((d) => {
      if (!seen(d) || placed(d, el)) return false;
      const r = d.getBoundingClientRect();
      return r.width > 0 && r.right > right + 1;
    });
    if (out) faults.push(describe(el) + ' holds ' + el.scrollWidth + ' px in ' + el.clientWidth + ' px (' + describe(out) + ')');
  }

  const controls = root.querySelectorAll('button, input, select, textarea, a[href], [role="button"], [tabindex]:not([tabindex="-1"])');
  for (const el of controls) {
    if (!seen(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const cut = clipped(el.parentElement, r, 1, false);
    if (cut) faults.push('control ' + describe(el) + ' ' + cut);
  }
  // The window itself never scrolls: what does not fit must sit in a scrolling box,
  // else a click or a focus shifts the whole window under the title bar.
  if (root === document.body) {
    const b = document.body;
    if (b.scrollHeight > b.clientHeight + 1) faults.push('the window holds ' + b.scrollHeight + ' px in ' + b.clientHeight + ' px of height');
    if (b.scrollWidth > b.clientWidth + 1) faults.push('the window holds ' + b.scrollWidth + ' px in ' + b.clientWidth + ' px of width');
  }
  return Array.from(new Set(faults));
}

// The faults of what is shown below `rootSelector` (the whole page by default).
export function layoutFaults(h, rootSelector = 'body') {
  return h.page.evaluate(findLayoutFaults, rootSelector);
}
