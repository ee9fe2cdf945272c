// Second window of the shell benchmark: listens to the ticks and reports its latencies.
const L = window.__LODE__;
const now = () => performance.timeOrigin + performance.now();
const lat = [];
L.listen('bench:tick', (e) => lat.push(now() - e.payload.t));
L.listen('bench:report', () => {
  const s = [...lat].sort((a, b) => a - b);
  const at = (p) => (s.length ? +s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))].toFixed(3) : null);
  L.emit('bench:aux-result', { received: lat.length, p50: at(50), p99: at(99), max: at(100) });
});
await new Promise((r) => setTimeout(r, 300));
await L.emit('bench:aux-ready', null);
return true;
