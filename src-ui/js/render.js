// Item rows of one side of the trade view.
import { state } from './state.js';
import { FROST_TO_RP } from './constants.js';
import { formatFrost, formatRp, splitVariant, createVariantBadgeImg, rarityClass, itemImageUrl, changeWash } from './utils.js';
import { showItemDetail, repositionDetailPanel } from './detail-panel.js';
import { dom } from './dom.js';
import { markPlaceholder, showPlaceholder } from '../shared/placeholder.js';

// What a row shows: a row whose text is unchanged is kept as it is, so that a trade
// message arriving between the press and the release of a click on it keeps the click.
function rowKey(item, i, sideKey, active) {
  return JSON.stringify([item, i, sideKey, state.valueMode, active]);
}

export function renderItems(container, items, animate, sideKey) {
  if (!container) return;
  if (!items || items.length === 0) {
    container.replaceChildren();
    const empty = document.createElement('div');
    empty.className = 'item-empty';
    empty.textContent = 'No items';
    container.appendChild(empty);
    return;
  }
  for (const el of Array.from(container.children)) if (!el.classList.contains('item-row')) el.remove();
  items.forEach((item, i) => {
    const active = state.activeDetailSideKey === sideKey && state.activeDetailIndex === i;
    const key = rowKey(item, i, sideKey, active);
    const existing = container.children[i] || null;
    // An entrance animation is a new row on purpose; otherwise an unchanged row stays.
    if (!animate && existing && existing.dataset.rowKey === key) {
      if (existing.style.animation !== 'none') existing.style.animation = 'none';
      if (existing.style.opacity !== '1') existing.style.opacity = '1';
      if (active) {
        state.activeDetailRow = existing;
        if (dom.detail && !dom.detail.classList.contains('hidden')) {
          requestAnimationFrame(() => repositionDetailPanel(existing));
        }
      }
      return;
    }
    const row = buildRow(item, i, animate, sideKey, active);
    row.dataset.rowKey = key;
    if (existing) existing.replaceWith(row);
    else container.appendChild(row);
  });
  while (container.children.length > items.length) container.lastElementChild.remove();
}

function buildRow(item, i, animate, sideKey, active) {
  {
    const row = document.createElement('div');
    row.className = 'item-row';
    if (item._accumulated && !item._visible) row.classList.add('scrolled-past');
    if (item._overridden) row.classList.add('overridden');
    if (active) {
      row.classList.add('detail-active');
      state.activeDetailRow = row;
      if (dom.detail && !dom.detail.classList.contains('hidden')) {
        requestAnimationFrame(() => repositionDetailPanel(row));
      }
    }
    if (animate) {
      row.style.animationDelay = `${(0.06 + i * 0.05).toFixed(2)}s`;
    } else {
      row.style.animation = 'none';
      row.style.opacity = '1';
    }

    const wrap = document.createElement('div');
    wrap.className = 'item-thumb-wrap';
    const rc = rarityClass(item.rarity);
    if (rc) wrap.classList.add(rc);
    const img = document.createElement('img');
    img.className = 'item-thumb';
    img.alt = '';
    img.draggable = false;
    markPlaceholder(img, { name: item.name, rarity: item.rarity });
    img.addEventListener('error', () => {
      if (!showPlaceholder(img)) wrap.style.visibility = 'hidden';
    });
    img.src = itemImageUrl(item.name);
    wrap.appendChild(img);
    row.appendChild(wrap);

    const name = document.createElement('span');
    name.className = 'item-name';
    name.textContent = String(item.name ?? '');
    row.appendChild(name);

    if (item._overridden) {
      const icon = document.createElement('span');
      icon.className = 'item-override-icon';
      icon.textContent = '\u270E';
      icon.title = `Detected: ${item._originalVariant || 'Regular'}`;
      row.appendChild(icon);
    }

    if (item.variant && item.variant !== 'Regular') {
      const strip = document.createElement('span');
      strip.className = 'item-variant-strip';
      for (const word of splitVariant(item.variant)) strip.appendChild(createVariantBadgeImg(word, 13, 'item-variant-img'));
      row.appendChild(strip);
    }

    const wash = changeWash(item.changePct);
    if (wash) {
      row.classList.add(wash.cls);
      row.style.setProperty('--change-intensity', wash.intensity);
    }

    const value = Number(item.value);
    if (value > 0) {
      const val = document.createElement('span');
      val.className = 'item-val';
      val.textContent = state.valueMode === 'rp' ? formatRp(value * FROST_TO_RP) : formatFrost(value);
      row.appendChild(val);
    }

    row.addEventListener('click', (e) => {
      e.stopPropagation();
      showItemDetail(item, row, sideKey, i);
    });
    return row;
  }
}
