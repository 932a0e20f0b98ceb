// The layout checks of the screenshot tests catch what they are there to catch,
// and leave alone what is meant: one fixture page with one box of each kind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from '../support/harness.mjs';
import { layoutFaults } from './layout.mjs';

const browser = useBrowser({ before, after });

const FIXTURE = `<!DOCTYPE html><html><body style="margin:0;font:14px sans-serif">
  <div id="squeezed" style="height:12px;overflow:hidden"><b style="font-size:28px">EMPTY</b></div>
  <div id="ellipsis" style="width:60px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">A very long partner name</div>
  <div id="clipped" style="width:60px;overflow:hidden;white-space:nowrap">Cut without a hint</div>
  <div id="head" style="display:flex;width:120px"><span style="white-space:nowrap">LongLongPartnerName</span><span style="white-space:nowrap">732 RP</span></div>
  <div id="spill" style="width:50px;white-space:nowrap">Runs out of here</div>
  <div id="scroller" style="height:30px;overflow:auto"><div style="height:200px">Below the fold<button>Reachable</button></div></div>
  <div id="glow" style="position:relative;overflow:hidden;width:100px;height:20px"><i style="position:absolute;inset:-50px"></i>Fits</div>
  <div id="badge" style="display:inline-block;position:relative;width:30px;height:30px"><i style="position:absolute;right:-4px;bottom:-4px;width:10px;height:10px;background:red"></i></div>
  <div style="opacity:0;width:10px;overflow:hidden;white-space:nowrap">Hidden, not looked at</div>
  <button id="away" style="position:absolute;left:2000px;top:0">Away</button>
</body></html>`;

test('layout checks: cut, spilling and touching text, controls out of reach; ellipsis, scrolling and decorations pass', async () => {
  const h = await openPage(browser(), null, { viewport: { width: 800, height: 600 } });
  try {
    await h.page.setContent(FIXTURE);
    const faults = await layoutFaults(h);
    const about = (id) => faults.filter((f) => f.includes('#' + id) || f.includes('"' + id));
    assert.equal(about('squeezed').length, 1, faults.join('\n'));
    assert.match(about('squeezed')[0], /^text b "EMPTY" cut by div#squeezed/);
    assert.match(faults.find((f) => f.includes('Cut without a hint')), /cut sideways by div#clipped/);
    assert.ok(faults.some((f) => /LongLongPartnerName" runs into span "732 RP"/.test(f)), faults.join('\n'));
    assert.ok(faults.some((f) => /text div#spill "Runs out of here" runs out of div#spill/.test(f)), faults.join('\n'));
    assert.ok(faults.includes('control button#away "Away" outside the window'), faults.join('\n'));
    for (const fine of ['ellipsis', 'scroller', 'glow', 'badge', 'Hidden', 'Reachable']) {
      assert.deepEqual(faults.filter((f) => f.includes(fine)), [], fine);
    }
    // A window whose own content is taller than it: a click or a focus would shift it.
    await h.page.setContent('<html style="height:100%;overflow:hidden"><body style="margin:0;height:100%;overflow:hidden">'
      + '<div style="height:2000px">Tall</div></body></html>');
    assert.deepEqual(await layoutFaults(h), ['the window holds 2000 px in 600 px of height']);
  } finally {
    await h.close();
  }
});
