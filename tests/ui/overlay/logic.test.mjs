// Pure overlay logic, imported straight from the page modules.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ScrollAccumulator, overlapSize } from '../../../src-ui/js/scroll-accumulator.js';
import {
  formatFrost,
  formatRp,
  splitVariant,
  getVariantName,
  getVariantDisplayName,
  getVariantLabel,
  getHistoryVariant,
  variantToMods,
  computeVerdict,
  verdictDiffText,
  barShares,
  changeWash,
  verdictToken,
} from '../../../src-ui/js/utils.js';
import { migrateTheme, normalizeMode } from '../../../src-ui/js/theme.js';
import { buildTradeData, resultValue, variantPriceText } from '../../../src-ui/js/calculator.js';
import { tradeFingerprint, isGrowth, applyOverrides } from '../../../src-ui/js/trade.js';
import { flipMod } from '../../../src-ui/js/variant-picker.js';
import { placeVertically, panelLeft } from '../../../src-ui/js/detail-panel.js';

const items = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => ({ name: `I${from + i}`, variant: 'Regular' }));
const TOP = { visible: true, atTop: true, atBottom: false };
const MID = { visible: true, atTop: false, atBottom: false };
const BOTTOM = { visible: true, atTop: false, atBottom: true };
const NONE = { visible: false, atTop: false, atBottom: false };
const shown = (list) => list.map((e) => `${e.name}${e._visible ? '' : '~'}`).join(' ');
// "I1~ I2~ I3 ..." from ranges: faded [a,b], visible [c,d]
const expect = (faded, visible) =>
  [...(faded ? items(...faded).map((i) => `${i.name}~`) : []), ...items(...visible).map((i) => i.name)].join(' ');

describe('scroll accumulator', () => {
  const merges = [
    { name: 'overlap of six rows: 1-9 then 4-12', bottom: items(4, 12), want: expect([1, 3], [4, 12]) },
    { name: 'overlap of three: 1-9 then 7-13', bottom: items(7, 13), want: expect([1, 6], [7, 13]) },
    { name: 'no overlap: 1-9 then 10-18', bottom: items(10, 18), want: expect([1, 9], [10, 18]) },
    {
      name: 'weak overlap appends every bottom item',
      // head matches the tail at 3 of 6 and 1 of 3 positions
      bottom: [{ name: 'I4' }, { name: 'X' }, { name: 'I6' }, { name: 'Y' }, { name: 'I8' }, { name: 'Z' }, { name: 'W' }],
      want: `${expect([1, 9], [1, 0]).trim()} I4 X I6 Y I8 Z W`,
    },
    {
      name: 'one misread name in three still overlaps',
      bottom: [{ name: 'I7' }, { name: 'I8?' }, { name: 'I9' }, ...items(10, 13)],
      want: `${expect([1, 6], [7, 9])} I10 I11 I12 I13`,
    },
    {
      name: 'two misread names in six still overlap',
      bottom: [{ name: 'I4' }, { name: 'x' }, { name: 'I6' }, { name: 'I7' }, { name: 'y' }, { name: 'I9' }, ...items(10, 12)],
      want: `${expect([1, 3], [4, 9])} I10 I11 I12`,
    },
  ];
  for (const c of merges) {
    test(c.name, () => {
      const acc = new ScrollAccumulator();
      assert.equal(shown(acc.update(items(1, 9), TOP)), expect(null, [1, 9]));
      assert.equal(shown(acc.update(items(4, 9), MID)), expect(null, [1, 9]), 'a middle view changes nothing');
      assert.equal(shown(acc.update(c.bottom, BOTTOM)).replace(/\s+/g, ' ').trim(), c.want.replace(/\s+/g, ' ').trim());
      assert.equal(acc.merged, true);
    });
  }

  test('overlap sizes by the two-thirds rule', () => {
    const n = (s) => s.split('');
    const table = [
      ['abcdefghi', 'defghijkl', 6],
      ['abcdefghi', 'dXfYhijkl', 6], // d, f, h, i match: 4 of 6
      ['abcdefghi', 'dXfYZijkl', 0], // 3 of 6, and g?h?i vs dXf: 0 of 3
      ['abcdefghi', 'gXijkl', 3], // 6-check skipped rows: g, i match 2 of 3
      ['abcdefghi', 'ghijklm', 3],
      ['abcdefghi', 'jklmnopqr', 0],
      ['ab', 'ab', 0], // shorter than 3
    ];
    for (const [top, bottom, want] of table) assert.equal(overlapSize(n(top), n(bottom)), want, `${top} / ${bottom}`);
  });

  test('after the merge, scrolling back to the top shows 1-9 visible and fades the rest', () => {
    const acc = new ScrollAccumulator();
    acc.update(items(1, 9), TOP);
    acc.update(items(4, 12), BOTTOM);
    assert.equal(shown(acc.update(items(1, 9), TOP)), `${expect(null, [1, 9])} I10~ I11~ I12~`);
    // the same view twice gives the same list
    assert.equal(shown(acc.update(items(1, 9), TOP)), `${expect(null, [1, 9])} I10~ I11~ I12~`);
  });

  test('visible items replace their entries and never grow the merged list', () => {
    const acc = new ScrollAccumulator();
    acc.update(items(1, 9), TOP);
    acc.update(items(4, 12), BOTTOM);
    const view = [...items(5, 12).map((i) => ({ ...i, value: 2 })), { name: 'I13', variant: 'Regular' }];
    const out = acc.update(view, BOTTOM);
    assert.equal(out.length, 12, 'an item beyond the end is dropped');
    assert.equal(out[4].value, 2);
    assert.equal(out.every((e) => e._accumulated), true);
  });

  test('a bottom view before any top view is shown unchanged; the merge waits for a top', () => {
    const acc = new ScrollAccumulator();
    assert.equal(shown(acc.update(items(4, 12), BOTTOM)), expect(null, [4, 12]));
    assert.equal(acc.merged, false);
    acc.update(items(1, 9), TOP);
    assert.equal(shown(acc.update(items(4, 12), BOTTOM)), expect([1, 3], [4, 12]));
  });

  test('losing the scrollbar, or reset, gives the plain list; answers are copies', () => {
    const acc = new ScrollAccumulator();
    acc.update(items(1, 9), TOP);
    acc.update(items(4, 12), BOTTOM);
    const plain = acc.update(items(1, 5), NONE);
    assert.equal(acc.active, false);
    assert.deepEqual(plain.map((e) => [e._visible, e._accumulated]), Array(5).fill([true, false]));
    acc.update(items(1, 9), TOP);
    acc.reset();
    assert.deepEqual([acc.active, acc.seenTop, acc.merged, acc.masterList.length, acc.topItems], [false, false, false, 0, null]);
    acc.update(items(1, 9), TOP);
    const a = acc.update(items(1, 9), TOP);
    a[0].name = 'changed';
    assert.equal(acc.masterList[0].name, 'I1');
  });
});

describe('formatters', () => {
  const frost = [
    [12.5, '12.50'],
    [1, '1.00'],
    [0.125, '0.125'],
    [0.01, '0.010'],
    [0.0042, '0.0042'],
    [0.005, '0.0050'],
    [0, '0.0000'],
    [undefined, '0.0000'],
  ];
  for (const [v, want] of frost) test(`formatFrost(${v}) = ${want}`, () => assert.equal(formatFrost(v), want));
  const rp = [
    [1787.5, '1,788'],
    [143, '143'],
    [100, '100'],
    [99.96, '100.0'],
    [17.875, '17.9'],
    [1.5, '1.5'],
    [0.357, '0.36'],
    [0.5, '0.50'],
  ];
  for (const [v, want] of rp) test(`formatRp(${v}) = ${want}`, () => assert.equal(formatRp(v), want));
});

describe('variant rules', () => {
  test('splitVariant', () => {
    const table = [
      [undefined, []],
      ['', []],
      ['Regular', []],
      ['Neon Fly Ride', ['Neon', 'Fly', 'Ride']],
      ['neon fly', ['Neon', 'Fly']],
      ['Neon   Fly', ['Neon', 'Fly']],
      ['Mega Neon Ride', ['Mega', 'Ride']],
      ['MegaFlyRide', ['Mega', 'Fly', 'Ride']],
      ['Shiny', ['Shiny']],
    ];
    for (const [v, want] of table) assert.deepEqual(splitVariant(v), want, String(v));
  });

  test('getVariantName over all sixteen toggle sets', () => {
    const keys = {
      '0000': 'NpRegular', '0001': 'Ride', '0010': 'Fly', '0011': 'FlyRide',
      '0100': 'NpNeon', '0101': 'NeonRide', '0110': 'NeonFly', '0111': 'NeonFlyRide',
      '1000': 'NpMega', '1001': 'MegaRide', '1010': 'MegaFly', '1011': 'MegaFlyRide',
      '1100': 'NpMega', '1101': 'MegaRide', '1110': 'MegaFly', '1111': 'MegaFlyRide',
    };
    for (const [bits, want] of Object.entries(keys)) {
      const [mega, neon, fly, ride] = bits.split('').map((b) => b === '1');
      assert.equal(getVariantName({ mega, neon, fly, ride }), want, bits);
    }
  });

  test('display names, labels, history tiers and toggles from text', () => {
    assert.equal(getVariantDisplayName({}), 'No Potion');
    assert.equal(getVariantDisplayName({ mega: true, fly: true, ride: true }), 'Mega Fly Ride');
    assert.equal(getVariantDisplayName({ neon: true, ride: true }), 'Neon Ride');
    assert.equal(getVariantLabel({}), 'Regular');
    assert.equal(getVariantLabel({ neon: true, fly: true, ride: true }), 'NeonFlyRide');
    const tiers = [[undefined, 'Normal'], ['Regular', 'Normal'], ['Fly Ride', 'Normal'], ['neon ride', 'Neon'], ['Mega Neon', 'Mega']];
    for (const [v, want] of tiers) assert.equal(getHistoryVariant(v), want, String(v));
    assert.deepEqual(variantToMods(undefined), { fly: false, ride: false, neon: false, mega: false });
    assert.deepEqual(variantToMods('Mega Neon Fly'), { fly: true, ride: false, neon: false, mega: true });
    assert.deepEqual(variantToMods('neon  ride'), { fly: false, ride: true, neon: true, mega: false });
  });

  test('flipping a potion: mega and neon exclude each other', () => {
    assert.deepEqual(flipMod({ mega: false, neon: true, fly: false, ride: false }, 'mega'), { mega: true, neon: false, fly: false, ride: false });
    assert.deepEqual(flipMod({ mega: true, neon: false, fly: true, ride: false }, 'neon'), { mega: false, neon: true, fly: true, ride: false });
    assert.deepEqual(flipMod({ mega: true, neon: false, fly: true, ride: false }, 'mega'), { mega: false, neon: false, fly: true, ride: false });
    assert.deepEqual(flipMod({ mega: true, neon: false, fly: true, ride: false }, 'ride'), { mega: true, neon: false, fly: true, ride: true });
  });
});

describe('themes and units', () => {
  test('migrateTheme', () => {
    const table = {
      obsidian: 'obsidian', frost: 'frost', rose: 'rose', emerald: 'emerald',
      black: 'obsidian', purple: 'obsidian', blue: 'frost', pink: 'rose', red: 'rose', green: 'emerald', orange: 'emerald',
      teal: 'obsidian', '': 'obsidian', Frost: 'obsidian', constructor: 'obsidian', __proto__x: 'obsidian',
    };
    for (const [from, to] of Object.entries(table)) assert.equal(migrateTheme(from), to, from);
    for (const odd of [null, undefined, 3, {}]) assert.equal(migrateTheme(odd), 'obsidian');
  });
  test('a value mode other than "rp" is frost', () => {
    assert.deepEqual(['rp', 'frost', 'RP', 'fd', '', null].map(normalizeMode), ['rp', 'frost', 'frost', 'frost', 'frost', 'frost']);
  });
});

describe('verdict, bar and calculator totals', () => {
  test('computeVerdict and its shown percentage', () => {
    const table = [
      // yours, theirs, verdict, percentDiff, shown text
      [100, 104.9, 'FAIR', 4.9, '~4.9%'],
      [100, 105, 'WIN', 5, '+5.0%'],
      [100, 95, 'LOSS', -5, '-5.0%'],
      [100, 100.4, 'FAIR', 0.4, ''],
      [100, 100.5, 'FAIR', 0.5, ''],
      [0, 0, 'FAIR', -0, ''],
      [0, 3, 'WIN', 100, '+100.0%'],
      [3, 0, 'LOSS', -100, '-100.0%'],
    ];
    for (const [y, t, verdict, pd, text] of table) {
      const r = computeVerdict(y, t);
      assert.equal(r.verdict, verdict, `${y} vs ${t}`);
      assert.ok(Math.abs(r.percentDiff - pd) < 1e-9, `${y} vs ${t}: ${r.percentDiff}`);
      assert.equal(verdictDiffText(r.verdict, r.percentDiff), text, `${y} vs ${t}`);
    }
    assert.equal(verdictDiffText('Odd', 12), '~12.0%');
    assert.equal(verdictToken('BIG WIN'), 'big-win');
  });

  test('bar shares', () => {
    assert.deepEqual(barShares(0, 0), { yours: '0.5000', theirs: '0.5000' });
    assert.deepEqual(barShares(0, 5), { yours: '0.0300', theirs: '1.0000' });
    assert.deepEqual(barShares(1, 3), { yours: '0.2500', theirs: '0.7500' });
  });

  test('value-change wash', () => {
    assert.deepEqual(changeWash(45), { cls: 'change-up', intensity: '1.00' });
    assert.deepEqual(changeWash(-3), { cls: 'change-down', intensity: '0.10' });
    assert.equal(changeWash(0.4), null);
    assert.equal(changeWash(0), null);
    assert.equal(changeWash(undefined), null);
    assert.deepEqual(changeWash(-0.5), { cls: 'change-down', intensity: '0.02' });
  });

  test('buildTradeData sums the sides and sets the verdict', () => {
    const m = buildTradeData([{ name: 'A', value: 60 }, { name: 'B', value: 40 }, { name: 'C' }], [{ name: 'D', value: 105 }]);
    assert.equal(m.type, 'trade');
    assert.equal(m._calc, true);
    assert.equal(m.yourSide.totalFrost, 100);
    assert.equal(m.yourSide.totalRidePotion, 14300);
    assert.equal(m.theirSide.totalFrost, 105);
    assert.equal(m.verdict, 'WIN');
    assert.ok(Math.abs(m.percentDiff - 5) < 1e-9);
    assert.deepEqual([m.myUsername, m.theirUsername], ['Your Offer', 'Their Offer']);
    for (const k of ['tradeQuality', 'robloxRect', 'myScrollbar', 'confirmationOpen']) assert.equal(k in m, false, k);
    const empty = buildTradeData([], []);
    assert.deepEqual([empty.verdict, empty.yourSide.totalFrost, empty.theirSide.items.length], ['FAIR', 0, 0]);
  });

  test('search result values and the variant price line', () => {
    assert.equal(resultValue({ value: 2, baseValue: 3 }), 2);
    assert.equal(resultValue({ value: 0, baseValue: 3 }), 3);
    assert.equal(resultValue({ value: 'x' }), 0);
    assert.equal(resultValue({}), 0);
    const variants = { NpRegular: { frost: 1, ridePotion: 143 }, NeonFlyRide: { frost: 4.2, ridePotion: 600.6 } };
    assert.equal(variantPriceText(variants, {}, 'rp'), '143 RP  \u00B7  No Potion');
    assert.equal(variantPriceText(variants, { neon: true, fly: true, ride: true }, 'frost'), '4.20 FD  \u00B7  Neon Fly Ride');
    assert.equal(variantPriceText(variants, { mega: true }, 'rp'), 'N/A');
  });
});

describe('trade fingerprint and overrides', () => {
  const rows = (...names) => names.map((n) => ({ name: n, variant: 'Regular', value: 1 }));
  test('fingerprint holds names only', () => {
    assert.equal(tradeFingerprint(rows('A', 'B'), rows('C')), 'A|B||C');
    assert.equal(tradeFingerprint([], []), '||');
  });
  test('growth compares name lists, not text prefixes', () => {
    const table = [
      [['A', 'B'], ['A', 'B', 'C'], true],
      [['A', 'B'], ['A', 'C'], false],
      [['A', 'B'], ['C', 'A', 'B'], false],
      [[], ['X'], true],
      [['A', 'B'], ['A', 'B'], true],
      [['Dragon'], ['Dragon Egg'], false], // a text prefix, a different item
      [['A', 'B'], ['A'], false],
    ];
    for (const [prev, next, want] of table) assert.equal(isGrowth(prev, next), want, `${prev} -> ${next}`);
  });
  test('an override claims the nearest matching row and follows it', () => {
    const rec = { sideKey: 'theirs', name: 'Y', detectedVariant: 'Regular', lastIndex: 1, variant: 'Mega', frost: 9, ridePotion: 1287, originalVariant: 'Regular' };
    const out = applyOverrides(rows('N', 'X', 'Y'), [rec], 'theirs');
    assert.equal(out[2].variant, 'Mega');
    assert.equal(out[2].value, 9);
    assert.equal(out[2]._overridden, true);
    assert.equal(rec.lastIndex, 2);
    // other side's records are ignored
    assert.equal(applyOverrides(rows('Y'), [rec], 'yours')[0]._overridden, undefined);
    // a row whose variant differs from the detected one is no candidate
    const r2 = rows('Y');
    r2[0].variant = 'Neon';
    assert.equal(applyOverrides(r2, [rec], 'theirs')[0]._overridden, undefined);
  });
  test('two records on two equal rows claim one row each; ties go to the lower index', () => {
    const mk = (lastIndex, frost) => ({ sideKey: 'yours', name: 'A', detectedVariant: 'Regular', lastIndex, variant: 'Neon', frost, ridePotion: 0, originalVariant: 'Regular' });
    const out = applyOverrides(rows('A', 'B', 'A'), [mk(1, 5), mk(1, 7)], 'yours');
    assert.deepEqual(out.map((r) => r.value), [5, 1, 7]);
  });
});

describe('detail panel placement', () => {
  test('vertical clamps and arrow', () => {
    const table = [
      // rowTop, rowH, panelH, windowH -> top, arrow
      [300, 30, 200, 900, 275, 40],
      [0, 30, 200, 900, 10, 12], // clamped to 10; arrow 15-10=5 -> 12
      [860, 30, 200, 900, 690, 185], // clamped to window - panel - 10
      [880, 40, 200, 900, 690, 188], // arrow clamped to panelH - 12
      [100, 30, 1000, 900, 10, 105], // panel taller than the window: the lower bound wins
    ];
    for (const [rt, rh, ph, wh, top, arrow] of table) {
      assert.deepEqual(placeVertically(rt, rh, ph, wh), { top, arrowY: arrow }, `${rt},${ph}`);
    }
    assert.equal(panelLeft(410), 132);
    assert.equal(panelLeft(100), 4);
  });
});
