// Aggregating 100,000 one-minute bars into 5-minute and 4-hour bars (the futures trading
// day applies from two hours up). Run: npx vitest bench --run bench/aggregate.bench.ts
import { bench, describe } from 'vitest';

import type { Candle } from '../src/market/instruments';
import { aggregate, tradingDayRule } from '../src/chart/timeframes';

const bars: Candle[] = [];
let price = 5000;
for (let i = 0; i < 100_000; i++) {
  const open = price;
  price += Math.sin(i / 37) * 0.75;
  bars.push({
    time: 1_700_000_040 + i * 60,
    open,
    high: Math.max(open, price) + 0.5,
    low: Math.min(open, price) - 0.5,
    close: price,
    volume: 100 + (i % 50),
  });
}
const rule = tradingDayRule('ES.v.0');
// The time-zone calendar service warms up on its first use; that is not the steady cost.
aggregate(bars.slice(0, 2000), 240, rule);

describe('aggregate 100,000 one-minute bars', () => {
  bench('5-minute', () => {
    aggregate(bars, 5, rule);
  });
  bench('4-hour (futures trading day)', () => {
    aggregate(bars, 240, rule);
  });
});
