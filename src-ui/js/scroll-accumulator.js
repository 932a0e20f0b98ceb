// Merges the top and bottom views of one side's scrolling item list into one
// list, and afterwards tracks which part of it is in the game's view.

function entryKey(item) {
  return `${item && item.name}\u0000${(item && item.variant) ?? ''}`;
}

function copyAll(list) {
  return list.map((e) => ({ ...e }));
}

function nameOf(item) {
  return item && item.name;
}

// Overlap of the top list's tail with the bottom list's head: 6, 3 or 0 rows.
export function overlapSize(topNames, bottomNames) {
  for (const n of [6, 3]) {
    if (topNames.length < n || bottomNames.length < n) continue;
    const need = Math.ceil((n * 2) / 3);
    let hits = 0;
    for (let i = 0; i < n; i++) {
      if (topNames[topNames.length - n + i] === bottomNames[i]) hits++;
    }
    if (hits >= need) return n;
  }
  return 0;
}

export class ScrollAccumulator {
  constructor() {
    this.reset();
  }

  reset() {
    this.masterList = [];
    this.topItems = null;
    this.merged = false;
    this.active = false;
    this.seenTop = false;
    this.seenBottom = false;
  }

  update(visibleItems, scrollbar) {
    const items = Array.isArray(visibleItems) ? visibleItems.filter((i) => i && typeof i === 'object') : [];
    const sb = scrollbar || {};
    if (!sb.visible) {
      if (this.active) this.reset();
      return items.map((it) => ({ ...it, _visible: true, _accumulated: false }));
    }
    this.active = true;
    if (this.merged) {
      this.refreshVisibility(items);
    } else if (sb.atTop && !this.seenTop) {
      this.seenTop = true;
      this.topItems = items.map((it) => ({ ...it }));
      this.masterList = items.map((it) => ({ ...it, _visible: true, _accumulated: true }));
    } else if (sb.atBottom && this.seenTop && this.topItems && !this.seenBottom) {
      this.merge(items);
    } else if (!this.seenTop) {
      this.masterList = items.map((it) => ({ ...it, _visible: true, _accumulated: true }));
    }
    return copyAll(this.masterList);
  }

  merge(bottom) {
    this.seenBottom = true;
    this.merged = true;
    const overlap = overlapSize(this.topItems.map(nameOf), bottom.map(nameOf));
    for (const e of this.masterList) e._visible = false;
    for (let i = overlap; i < bottom.length; i++) {
      this.masterList.push({ ...bottom[i], _visible: true, _accumulated: true });
    }
    const from = Math.max(0, this.masterList.length - bottom.length);
    for (let i = from; i < this.masterList.length; i++) this.masterList[i]._visible = true;
  }

  refreshVisibility(visible) {
    const master = this.masterList;
    for (const e of master) e._visible = false;
    const masterKeys = master.map(entryKey);
    const visKeys = visible.map(entryKey);
    let best = 0;
    let bestScore = 0;
    for (let off = 0; off < master.length; off++) {
      let score = 0;
      for (let i = 0; i < visKeys.length && off + i < master.length; i++) {
        if (visKeys[i] === masterKeys[off + i]) score++;
      }
      if (score > bestScore) {
        bestScore = score;
        best = off;
      }
    }
    for (let i = 0; i < visible.length; i++) {
      const at = best + i;
      if (at >= master.length) break;
      master[at] = { ...visible[i], _visible: true, _accumulated: true };
    }
  }
}
