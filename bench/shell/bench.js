// Desktop shell benchmark, run in the main window by a test build (see run.sh).
// Event broadcast: 2,000 events a second of about 300 bytes to two windows; latency from
// emit to listener and the shell main thread's CPU share. Bridge: round trips of a
// synchronous command and of a shell operation.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const L = window.__LODE__;
const now = () => performance.timeOrigin + performance.now();
const pct = (xs, p) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  return +s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))].toFixed(3);
};
for (let i = 0; i < 200 && !document.getElementById('view'); i++) await sleep(50);

const out = {};
// The second window: its aux script reports when it listens and, later, its latencies.
const auxReady = new Promise((r) => {
  const un = L.listen('bench:aux-ready', () => { un(); r(true); });
});
await L.op('createWindow', { label: 'chart-BENCH', query: 'view=chart&symbol=BENCH', title: 'bench', width: 800, height: 500 });
out.auxReady = await Promise.race([auxReady, sleep(15000).then(() => false)]);

const lat = [];
const batches = [];
let lastFrame = -1;
const un = L.listen('bench:tick', (e) => {
  lat.push(now() - e.payload.t);
});
await sleep(200);
const burst = await L.op('probeEmitBurst', { rate: 2000, seconds: 5, bytes: 300, event: 'bench:tick' });
await sleep(300);
un();
const aux = new Promise((r) => {
  const u = L.listen('bench:aux-result', (e) => { u(); r(e.payload); });
});
await L.emit('bench:report', null);
out.broadcast = {
  ...burst,
  payloadBytes: JSON.stringify({ t: Date.now() + 0.123, seq: 1234, pad: 'x'.repeat(240) }).length,
  main: { received: lat.length, p50: pct(lat, 50), p99: pct(lat, 99), max: pct(lat, 100) },
  second: await Promise.race([aux, sleep(5000).then(() => null)]),
};

// Bridge round trips, one at a time.
async function rounds(fn, n) {
  const xs = [];
  for (let i = 0; i < 200; i++) await fn();  // warm-up
  // The page's clock is coarse (about 1 ms), so the mean over all rounds is given too.
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await fn();
    xs.push(performance.now() - t);
  }
  const meanMs = +((performance.now() - t0) / n).toFixed(4);
  return { n, meanMs, p50: pct(xs, 50), p99: pct(xs, 99), max: pct(xs, 100) };
}
out.roundTrip = {
  command_unknown: await rounds(() => L.invoke('nope').catch(() => {}), 2000),
  command_sync_read_config_backup: await rounds(() => L.invoke('read_config_backup').catch(() => {}), 2000),
  shell_op_appVersion: await rounds(() => L.op('appVersion'), 2000),
};
out.done = true;
return out;
