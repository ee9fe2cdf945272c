// Hostile scripts and what the sandbox must answer, shared by the page suite (Chromium)
// and the desktop program's Xvfb test (WebKitGTK). Each check reads the result and the
// time the run took; it answers null when fine, else what went wrong.
// A case: { name, source, check }, check being the source of a function
// (result, ms, nbars) => string | null, evaluated where the case runs.

const INTERRUPTED = 'Error: interrupted: script exceeded 2000ms';
const KILLED = 'Script timed out (killed after 5000ms)';
const TOO_LARGE = 'Script output too large';
const noGlobal = `(r) => r.error !== null || r.name === 'none' ? null : 'reached a global: ' + r.name`;
const probe = (expr) =>
  `var g = ${expr}; indicator(g && (typeof g.postMessage === 'function' || typeof g.fetch === 'function' || typeof g.importScripts === 'function') ? 'global' : 'none')`;
const absent = (name) => `indicator(typeof ${name} === 'undefined' ? 'none' : 'global:' + typeof ${name})`;

export const HOSTILE_CASES = [
  {
    name: 'endless loop',
    source: 'while (true) {}',
    check: `(r, ms) => r.error === ${JSON.stringify(INTERRUPTED)} && ms > 1500 ? null : r.error + ' after ' + ms + 'ms'`,
  },
  {
    name: 'shadowed tick',
    source: 'var __tick__ = () => {}; while (true) {}',
    check: `(r) => r.error === ${JSON.stringify(KILLED)} ? null : String(r.error)`,
  },
  {
    name: 'after a kill',
    source: 'plot(close)',
    check: `(r, ms, n) => r.error === null && r.plots[0].data.length === n ? null : String(r.error)`,
  },
  {
    name: 'loop-free recursion',
    source: 'function f(n) { return n ? f(n - 1) + f(n - 1) : 0 } f(40)',
    check: `(r) => r.error === ${JSON.stringify(KILLED)} ? null : String(r.error)`,
  },
  {
    name: 'regex backtracking',
    source: "plot([/^(a+)+$/.test('a'.repeat(30) + 'b') ? 1 : 0])",
    // Ends either way: it finishes, or the kill ends it.
    check: `(r) => r.error === null || r.error === ${JSON.stringify(KILLED)} ? null : String(r.error)`,
  },
  { name: 'prototype pollution', source: 'Object.prototype.x = 1', check: `(r) => r.error ? null : 'allowed'` },
  { name: 'built-in overwrite', source: 'Array.prototype.map = null', check: `(r) => r.error ? null : 'allowed'` },
  {
    name: 'later runs untouched',
    source: "indicator(({}).x === undefined && typeof [].map === 'function' ? 'clean' : 'dirty')",
    check: `(r) => r.name === 'clean' ? null : String(r.name || r.error)`,
  },
  { name: 'constructor escape', source: probe("(function(){}).constructor('return this')()"), check: noGlobal },
  { name: 'Function escape', source: probe("Function('return this')()"), check: noGlobal },
  {
    name: 'job left running after the answer',
    source:
      'var __tick__ = function () {}; Promise.resolve().then(function () { while (true) {} }); plot(ema(close, 20))',
    check: `(r) => r.error === ${JSON.stringify(KILLED)} ? null : 'answered ' + String(r.error)`,
  },
  {
    name: 'the next run after a left job',
    source: 'plot(close)',
    // Held up by the job left before, it would be killed in its turn.
    check: `(r, ms, n) => r.error === null && r.plots[0].data.length === n ? null : r.error + ' after ' + ms + 'ms'`,
  },
  {
    name: 'job looping under the tick',
    source: 'Promise.resolve().then(function () { while (true) {} }).catch(function () {}); plot(close)',
    check: `(r) => r.error === ${JSON.stringify(INTERRUPTED)} ? null : String(r.error)`,
  },
  {
    // What a job draws is part of the run, and held to the same bound.
    name: 'a job drawing a flood',
    source:
      "Promise.resolve().then(function () { for (var i = 0; i < 100000; i++) label(0, 1, 'x') }).catch(function () {}); plot(close)",
    check: `(r) => r.error === 'Script output too large' && r.plots.length === 0 ? null : r.error + ' / ' + r.plots.length + ' records'`,
  },
  ...[1, 2].map((k) => ({
    name: 'state on a series function, run ' + k,
    source: "sma.c = (sma.c || 0) + 1; indicator('c' + sma.c)",
    check: `(r) => r.name === 'c1' ? null : String(r.name || r.error)`,
  })),
  ...['postMessage', 'fetch', 'importScripts', 'self', 'FinalizationRegistry', 'WeakRef'].map((n) => ({
    name: n,
    source: absent(n),
    check: noGlobal,
  })),
  {
    name: '1,000 plots',
    source: 'for (var i = 0; i < 1000; i++) plot(close)',
    check: `(r) => r.error === ${JSON.stringify(TOO_LARGE)} && r.plots.length === 0 ? null : String(r.error)`,
  },
  {
    name: 'a mark on every bar, 64 times',
    source: 'for (var k = 0; k < 64; k++) plotshape(close.map(function () { return 1 }))',
    check: `(r) => r.error === ${JSON.stringify(TOO_LARGE)} && r.plots.length === 0 ? null : String(r.error)`,
  },
  {
    name: '100,000-row table',
    source: "var rows = []; for (var i = 0; i < 100000; i++) rows.push(['a', i]); table(rows)",
    check: `(r) => r.error === ${JSON.stringify(TOO_LARGE)} ? null : String(r.error)`,
  },
  {
    name: '1 MB label',
    source: "label(0, close[0], 'x'.repeat(1 << 20))",
    check: `(r) => r.error === ${JSON.stringify(TOO_LARGE)} ? null : String(r.error)`,
  },
  {
    name: 'huge series',
    source: 'plot(new Array(1e7).fill(1))',
    // Drawn at the chart's length, or killed on a machine too busy to fill it in time.
    check: `(r, ms, n) => (r.error === null && r.plots[0].data.length === n) || r.error === ${JSON.stringify(KILLED)} ? null : String(r.error)`,
  },
  { name: 'impossible array', source: 'new Array(2 ** 32)', check: `(r) => r.error ? null : 'no error'` },
];

/** 300 one-minute bars for the hostile runs. */
export function hostileBars() {
  return Array.from({ length: 300 }, (_, i) => {
    const c = 70 + Math.sin(i / 9);
    return { time: 1_700_000_000 + i * 60, open: c, high: c + 0.2, low: c - 0.2, close: c, volume: 100 };
  });
}

/**
 * A page function running every case through window.__lodeScripts, answering one line per
 * case: "ok NAME" or "FAIL NAME: why". Written as text so WebKitGTK can evaluate it too.
 */
export function hostileRunnerSource() {
  const cases = HOSTILE_CASES.map(
    (c) => `{ name: ${JSON.stringify(c.name)}, source: ${JSON.stringify(c.source)}, check: ${c.check} }`,
  );
  return `(async () => {
  const bars = ${JSON.stringify(hostileBars())};
  const cases = [${cases.join(',\n')}];
  const out = [];
  let worstGap = 0;
  let last = performance.now();
  const beat = setInterval(() => { const t = performance.now(); worstGap = Math.max(worstGap, t - last); last = t; }, 50);
  for (const c of cases) {
    const t0 = performance.now();
    let r;
    try { r = await window.__lodeScripts.run(c.source, bars); } catch (e) { r = { error: 'threw: ' + e, plots: [] }; }
    const ms = Math.round(performance.now() - t0);
    let why;
    try { why = c.check(r, ms, bars.length); } catch (e) { why = 'check threw ' + e; }
    out.push((why === null ? 'ok ' : 'FAIL ') + c.name + (why === null ? '' : ': ' + why) + ' (' + ms + 'ms)');
  }
  clearInterval(beat);
  const polluted = ({}).x !== undefined || typeof [].map !== 'function';
  out.push((polluted ? 'FAIL' : 'ok') + ' page untouched');
  // A run on the page's own thread would hold it for the whole run: 2 s until the tick
  // interrupts it, for ever where the tick is shadowed.
  out.push((worstGap < 5000 ? 'ok' : 'FAIL') + ' page responsive (worst timer gap ' + Math.round(worstGap) + 'ms)');
  return out.join('\\n');
})()`;
}
