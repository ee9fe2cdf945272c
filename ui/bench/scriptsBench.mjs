// The sample scripts in the page's script worker, as a page expression that Chromium and
// WebKitGTK can both evaluate: per-script run time over 10,000 and 50,000 bars, the wall
// time of one batch of all twelve (structured clone both ways included), and a
// 1,000,000-iteration loop with the tick, with the tick shadowed by a no-op, and with no
// loop statement at all.
export function scriptsBenchSource() {
  return `(async () => {
  const S = window.__lodeScripts;
  const bars = (n) => { let c = 70; return Array.from({ length: n }, (_, i) => { const o = c; c = Math.max(1, o + Math.sin(i / 17) * 0.04 + Math.cos(i / 5) * 0.02); return { time: 1700000000 + i * 60, open: o, high: Math.max(o, c) + 0.02, low: Math.min(o, c) - 0.02, close: c, volume: 100 + (i % 50) }; }); };
  const names = Object.keys(S.samples);
  const out = { scripts: {}, batch: {}, loop: {} };
  const med = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const n of [10000, 50000]) {
    const b = bars(n);
    await S.run('plot(close)', b);
    for (const name of names) {
      const times = [];
      for (let k = 0; k < 3; k++) { const t = performance.now(); const r = await S.run(S.samples[name], b); times.push(performance.now() - t); if (r.error) out.scripts[name + ' error'] = r.error; }
      (out.scripts[name] ??= {})[n] = Math.round(med(times) * 10) / 10;
    }
    const walls = [];
    for (let k = 0; k < 3; k++) { const t = performance.now(); await Promise.all(names.map((name) => S.run(S.samples[name], b))); walls.push(performance.now() - t); }
    out.batch[n] = Math.round(med(walls));
  }
  const b = bars(100);
  const time = async (src) => { const ts = []; for (let k = 0; k < 3; k++) { const t = performance.now(); const r = await S.run(src, b); ts.push(performance.now() - t); if (r.error) return r.error; } return Math.round(med(ts) * 10) / 10; };
  await time('plot(close)');
  out.loop.tick = await time('var x = 0; for (var i = 0; i < 1e6; i++) { x += i; } plot([x])');
  out.loop.shadowed = await time('var __tick__ = function () {}; var x = 0; for (var i = 0; i < 1e6; i++) { x += i; } plot([x])');
  out.loop.noLoop = await time('var x = 0; new Array(1e6).fill(1).forEach(function (v, i) { x += i; }); plot([x])');
  out.loop.empty = await time('plot([1])');
  return JSON.stringify(out);
})()`;
}
