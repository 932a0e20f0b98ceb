// Trade calculator page. The calculator itself is the page object
// `window.veskoCalc` of calculator.js; on each entry it gets the dashboard's
// value mode through `window.__veskoValueMode` and setMode (or refresh).
import { registerPage, getValueMode } from '../frame.js';

registerPage('calculator', {
  enter() {
    const mode = getValueMode();
    window.__veskoValueMode = mode;
    const calc = window.veskoCalc;
    if (calc && typeof calc.setMode === 'function') return calc.setMode(mode);
    if (calc && typeof calc.refresh === 'function') return calc.refresh();
    return undefined;
  },
});
