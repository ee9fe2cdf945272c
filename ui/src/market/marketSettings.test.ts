import { afterEach, describe, expect, it, vi } from 'vitest';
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

  it.each([
    ['fast', 16],
    ['anything', 16],
    ['normal', 200],
    ['slow', 600],
  ])('the throttle at rate %s calls once per burst, after %s ms', (rate, ms) => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    setMarketSettingsReader(() => ({ dataRate: rate }));
    const fn = vi.fn();
    const trigger = dataRateThrottle(fn);
    trigger();
    trigger();
    trigger();
    if (ms > 16) {
      vi.advanceTimersByTime(ms - 1);
      expect(fn).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(ms);
    expect(fn).toHaveBeenCalledTimes(1);
    trigger();
    vi.advanceTimersByTime(ms);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});
