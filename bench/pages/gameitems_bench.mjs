// Game items page benchmark, measured in the page: the first render of
// 10,000 items (fetch answered at once, category filter, first page of cards)
// and one applied search, against building the same number of empty cards.
// Interleaved repetitions; the ratio to the floor is printed, not asserted.
//   node bench/pages/gameitems_bench.mjs
import { launchBrowser, openPage } from '../../tests/ui/support/harness.mjs';
import { baseAnswers, dashReady, inDash } from '../../tests/ui/dashboard/dash.mjs';

const N = 10000;
const REPS = 7;
const items = Array.from({ length: N }, (_, i) => ({
  name: 'Item ' + i, category: i % 3 ? 'other' : 'pets', valueCategory: i % 3 ? 'other' : 'pets',
  displayCategory: ['pets', 'toys', 'food', 'houses'][i % 4], value: (N - i) / 1000, demand: i % 2 ? 'High' : '',
}));

// A search answers as the native side does: the at most 500 highest-valued
// items whose name holds the text.
const SEARCH = 'item 99';
const searched = items.filter((it) => it.name.toLowerCase().includes(SEARCH)).slice(0, 500);

const browser = await launchBrowser();
try {
  // A real clock: the page's own performance.now() measures.
  const h = await openPage(browser, 'dashboard/index.html', {
    answers: {
      ...baseAnswers(),
      values_get_items: { match: [{ args: { search: SEARCH }, answer: { value: searched } }], otherwise: { value: items } },
    },
    viewport: { width: 1200, height: 780 },
  });
  await dashReady(h);
  await inDash(h, (m) => m.frame.showPage('gameitems'));
  const run = (kind) => inDash(h, async (m, arg) => {
    const k = arg.kind;
    const g = m.gameitems;
    const t0 = performance.now();
    if (k === 'floor') {
      // The floor: the same number of empty cards built and placed.
      let html = '';
      for (let i = 0; i < 10000; i++) html += '<div class="gi2-card"></div>';
      const box = document.createElement('div');
      box.innerHTML = html;
      document.body.appendChild(box);
      box.getBoundingClientRect();
      box.remove();
    } else {
      g.gi.searchQuery = '';
      g.gi.page = 0;
      await g.loadGameItemsList();
      document.getElementById('gi-grid').getBoundingClientRect();
      g.gi.searchQuery = arg.search;
      await g.loadGameItemsList();
      document.getElementById('gi-grid').getBoundingClientRect();
    }
    return performance.now() - t0;
  }, { kind, search: SEARCH });
  const times = { floor: [], page: [] };
  for (let r = 0; r < REPS; r++) {
    times.floor.push(await run('floor'));
    times.page.push(await run('page'));
  }
  const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const f = median(times.floor);
  const p = median(times.page);
  console.log(`game items, 10,000 items: render + search ${p.toFixed(2)} ms, empty cards ${f.toFixed(2)} ms, ratio ${(p / f).toFixed(2)}`);
  // The line bench/run.sh puts in its table.
  console.log(`ratio gameitems-render+search/empty-cards ${(p / f).toFixed(2)} (${p.toFixed(1)} ms against ${f.toFixed(1)} ms)`);
  await h.close();
} finally {
  await browser.close();
}
