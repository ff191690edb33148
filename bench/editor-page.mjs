// What the editor's browser benchmarks share: a stored work opened in
// retouch, the frame intervals while a gesture runs, and the figures.

export const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
export const ms = (n) => n.toFixed(1).padStart(7) + ' ms';

// The working copy is in place before the page's start-up reads it; the tab
// is handed back once the board is drawn at 7 px a cell.
export async function openWork(web, record) {
  const seed = `localStorage.setItem('vemra-working', ${JSON.stringify(JSON.stringify(record))})`;
  const { tab } = await web.page({ fragment: '#retouch', init: seed });
  await tab.waitForFunction((n) => document.getElementById('board').width === n, record.w * 7, { timeout: 60000 });
  return tab;
}

// Frame intervals from the first frame after start() to stop().
export function frames(tab) {
  return {
    start: () =>
      tab.evaluate(() => {
        const times = [];
        window.frameTimes = times;
        const tick = (t) => {
          if (window.frameTimes !== times) return;
          times.push(t);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    stop: async () => {
      // The frame after the last event ends the measure.
      await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return tab.evaluate(() => {
        const t = window.frameTimes;
        window.frameTimes = null;
        return t.slice(1).map((v, i) => v - t[i]);
      });
    },
  };
}
