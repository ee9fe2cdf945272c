// Gamma exposure over a full chain, as one options-page redraw computes it: rows from the
// live maps of 400 strikes, then the levels. Aim: below 2 ms.
// Run: npx vitest bench --run bench/gex.bench.ts
import { bench, describe } from 'vitest';
import { levels, profile, type GexEntry } from '../src/brokers/tastytrade/gex';
import { gexEntries, type Expiration, type LiveMaps } from '../src/pages/Options/options';

const spot = 500;
const exp: Expiration = {
  date: '2025-01-17',
  dte: 3,
  strikes: Array.from({ length: 400 }, (_, i) => {
    const k = 300 + i;
    return { strike: k, call: `C${k}`, put: `P${k}`, callStreamer: `.C${k}`, putStreamer: `.P${k}` };
  }),
};
const maps: LiveMaps = { quotes: new Map(), greeks: new Map(), openInterest: new Map() };
for (const s of exp.strikes) {
  const g = 0.05 * Math.exp(-(((s.strike - spot) / 30) ** 2));
  maps.greeks.set(s.callStreamer, { delta: 0.5, volatility: 0.2, gamma: g });
  maps.greeks.set(s.putStreamer, { delta: -0.5, volatility: 0.2, gamma: g });
  maps.openInterest.set(s.callStreamer, 1000 + ((s.strike * 37) % 900));
  maps.openInterest.set(s.putStreamer, 800 + ((s.strike * 53) % 1100));
}

describe('gamma exposure', () => {
  bench('profile and levels of 400 strikes from filled live maps', () => {
    const entries: GexEntry[] = gexEntries(exp, maps);
    levels(profile(entries, spot), spot);
  });
});
