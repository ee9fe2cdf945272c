import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetLiveFrames } from '../settings/liveFrame';
import { activeBroker, dataRate, dataRateThrottle, setMarketSettingsReader } from './marketSettings';

afterEach(() => {
  setMarketSettingsReader(null);
  localStorage.clear();
  vi.useRealTimers();
});

describe('market settings', () => {
  it('reads the stored settings with defaults, or the plugged-in reader', () => {
    expect([activeBroker(), dataRate()]).toEqual(['paper', 'fast']);
    localStorage.setItem('lodestone.settings', JSON.stringify({ activeBroker: 'rithmic', dataRate: 'slow' }));
    expect([activeBroker(), dataRate()]).toEqual(['rithmic', 'slow']);
    localStorage.setItem('lodestone.settings', '[1,2]');
    expect(activeBroker()).toBe('paper');
    setMarketSettingsReader(() => ({ activeBroker: 'alpaca' }));
    expect([activeBroker(), dataRate()]).toEqual(['alpaca', 'fast']);
    setMarketSettingsReader(() => {
      throw new Error('store not ready');
    });
    expect(activeBroker()).toBe('paper');
  });

  // "fast" draws on the next animation frame, then no sooner than 100 ms after the last
  // live frame: a person cannot read prices that change faster.
  it.each([
    ['fast', 16, 100],
    ['anything', 16, 100],
    ['normal', 200, 200],
    ['slow', 600, 600],
  ])('the throttle at rate %s calls once per burst, after %s ms, then %s ms apart', (rate, first, next) => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    resetLiveFrames();
    setMarketSettingsReader(() => ({ dataRate: rate }));
    const fn = vi.fn();
    const trigger = dataRateThrottle(fn);
    trigger();
    trigger();
    trigger();
    if (first > 16) {
      vi.advanceTimersByTime(first - 1);
      expect(fn).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(first);
    expect(fn).toHaveBeenCalledTimes(1);
    trigger();
    trigger();
    vi.advanceTimersByTime(next - 20);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(40);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});
