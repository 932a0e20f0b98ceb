// The chart library is several hundred kilobytes of script that only the
// value-history charts use, so a page adds it the first time it draws one
// instead of compiling it at start. One load serves every chart of the page:
// two quick draws share the same promise. A failed load is forgotten, so the
// next draw tries again.
let pending = null;

export function chartLibraryLoaded() {
  return typeof window.ApexCharts === 'function';
}

// Resolves with the chart constructor; `src` is relative to the page (each
// page is served its own copy next to it).
export function loadChartLibrary(src = 'apexcharts.min.js') {
  if (chartLibraryLoaded()) return Promise.resolve(window.ApexCharts);
  if (!pending) {
    const script = document.createElement('script');
    const load = new Promise((resolve, reject) => {
      script.addEventListener('load', () => {
        if (chartLibraryLoaded()) resolve(window.ApexCharts);
        else reject(new Error('the chart could not be drawn'));
      });
      script.addEventListener('error', () => reject(new Error('the chart could not be drawn')));
    });
    script.src = src;
    document.head.appendChild(script);
    pending = load;
    load.catch(() => {
      if (pending === load) pending = null;
      script.remove();
    });
  }
  return pending;
}
