import { describe, expect, it, vi } from 'vitest';
import { LastPriceRegistry } from './lastPrice';

// A scheduler the test runs by hand: triggers before a flush fold into one run.
function manual() {
  const pending: (() => void)[] = [];
  let queued = false;
  const schedule = (run: () => void) => () => {
    if (queued) return;
    queued = true;
    pending.push(() => {
      queued = false;
      run();
    });
  };
  const flush = () => pending.splice(0).forEach((f) => f());
  return { schedule, flush };
}

describe('last-price registry', () => {
  it('keeps last, prev and the first price, ignoring unusable and repeated prices', () => {
    const { schedule } = manual();
    const r = new LastPriceRegistry(schedule);
    for (const p of [0, -1, NaN, Infinity]) r.set('ES.v.0', p);
    expect(r.get('ES.v.0')).toBeUndefined();
    expect(r.version()).toBe(0);
    r.set('ES.v.0', 100);
    expect(r.get('ES.v.0')).toEqual({ last: 100, prev: 100, ref: 100 });
    r.set('ES.v.0', 102);
    r.set('ES.v.0', 102);
    r.set('ES.v.0', 101);
    expect(r.get('ES.v.0')).toEqual({ last: 101, prev: 102, ref: 100 });
    expect(r.version()).toBe(3);
    expect(r.changePercent('ES.v.0')).toBeCloseTo(1);
    expect(r.changePercent('stock:AAPL')).toBeUndefined();
    r.forget('ES.v.0');
    r.forget('ES.v.0');
    expect(r.version()).toBe(4);
    r.set('ES.v.0', 90);
    expect(r.get('ES.v.0')).toEqual({ last: 90, prev: 90, ref: 90 });
  });

  it('tells listeners once per burst, and not after they unsubscribe', () => {
    const { schedule, flush } = manual();
    const r = new LastPriceRegistry(schedule);
    let runs = 0;
    const stop = r.subscribe(() => runs++);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    r.subscribe(() => {
      throw new Error('a broken view');
    });
    for (let i = 1; i <= 100; i++) r.set('CL.v.0', 70 + i / 100);
    flush();
    expect(runs).toBe(1);
    expect(logged).toHaveBeenCalledTimes(1);
    stop();
    r.set('CL.v.0', 60);
    flush();
    expect(runs).toBe(1);
    logged.mockRestore();
  });
});
