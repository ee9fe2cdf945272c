import { afterEach, describe, expect, it } from 'vitest';
import { alertEngine } from '../alerts/alerts';
import { renderHook, type MountedHook } from './hookHarness';
import { chartAlerts, useAlerts, type ChartAlerts } from './useAlerts';

let mounted: MountedHook<number, ChartAlerts> | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe('chart alerts', () => {
  it('pass prices and checks to the engine they were made for', () => {
    const calls: string[] = [];
    const a = chartAlerts({
      setPrice: (s, p) => calls.push(`set ${s} ${p}`),
      check: (s, p) => calls.push(`check ${s} ${p}`),
    });
    a.setPrice('ES', 5000);
    a.check('ES', 5001.25);
    expect(calls).toEqual(['set ES 5000', 'check ES 5001.25']);
  });

  it('fire an alert of the window engine when a checked close crosses it', () => {
    const a = chartAlerts();
    a.setPrice('QQ', 10);
    const alert = alertEngine.add('QQ', 11);
    const fired: string[] = [];
    const stop = alertEngine.onFire((x) => fired.push(x.id));
    a.check('QQ', 10.5);
    a.check('QQ', 11.2);
    stop();
    expect(fired).toEqual([alert?.id]);
  });

  it('stay one object across renders, so the live path is not rebuilt', () => {
    mounted = renderHook((_: number) => useAlerts(), 0);
    const first = mounted.result.current;
    mounted.rerender(1);
    expect(mounted.result.current).toBe(first);
  });
});
