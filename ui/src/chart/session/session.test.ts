import { describe, expect, it } from 'vitest';
import { durationText, marketKind, sessionStatus, type MarketKind } from './session';

// Wall-clock moments given in UTC; the comments name the local time.
const at = (iso: string): number => Date.parse(iso);

describe('session status', () => {
  it.each<[string, MarketKind, string, boolean, number, string]>([
    // [case, kind, moment, open, minutes to open or close, duration text]
    ['cme Friday 16:30 Chicago', 'cme', '2026-12-11T22:30:00Z', false, 2910, '2 days and 0 hours'],
    ['cme Monday 16:30 Chicago', 'cme', '2026-12-14T22:30:00Z', false, 30, '30 min'],
    ['cme Sunday 16:59 Chicago', 'cme', '2026-12-13T22:59:00Z', false, 1, '1 min'],
    ['cme Sunday 17:00 Chicago', 'cme', '2026-12-13T23:00:00Z', true, 23 * 60, '23 hours and 0 min'],
    ['nyse 04:00 New York', 'nyse', '2026-12-14T09:00:00Z', true, 16 * 60, '16 hours and 0 min'],
    ['nyse 20:00 New York', 'nyse', '2026-12-15T01:00:00Z', false, 8 * 60, '8 hours and 0 min'],
    ['fx Friday 17:00 New York', 'fx', '2026-12-11T22:00:00Z', false, 48 * 60, '2 days and 0 hours'],
    // Friday 16:00 to Sunday 17:00 is 49 wall-clock hours: one less over spring forward
    // (8 March 2026), one more over fall back (1 November 2026).
    ['cme over spring forward', 'cme', '2026-03-06T22:00:00Z', false, 48 * 60, '2 days and 0 hours'],
    ['cme over fall back', 'cme', '2026-10-30T21:00:00Z', false, 50 * 60, '2 days and 2 hours'],
  ])('%s', (_name, kind, iso, open, mins, text) => {
    const s = sessionStatus(kind, at(iso));
    expect(s?.open).toBe(open);
    expect(open ? s?.minsToClose : s?.minsToOpen).toBe(mins);
    expect(durationText(mins)).toBe(text);
  });

  it('tells how much of the closed period has passed and names the zone', () => {
    // Saturday 16:00 Chicago: Friday 15:59 was the last open minute, 24 h and 1 min back;
    // Sunday 17:00 is 25 h ahead.
    const s = sessionStatus('cme', at('2026-12-12T22:00:00Z'));
    expect(s?.closedProgress).toBeCloseTo(1441 / (1441 + 1500), 9);
    expect(s?.tzLabel).toBe('Chicago (UTC-6)');
    expect(sessionStatus('nyse', at('2026-07-01T12:00:00Z'))?.tzLabel).toBe('New York (UTC-4)');
  });

  it.each([
    [{ dbSymbol: 'CL.v.0', group: 'Energy' }, 'cme'],
    [{ dbSymbol: 'ZC.v.0', group: 'Agriculture' }, null],
    [{ dbSymbol: 'stock:AAPL', group: 'Stock' }, 'nyse'],
    [{ dbSymbol: 'fx:EURUSD', group: 'Spot FX' }, 'fx'],
    [{ dbSymbol: 'kraken:PF_XBTUSD', group: 'Perps' }, 'crypto'],
    [{ dbSymbol: 'tt:BTC/USD', group: 'Crypto' }, 'crypto'],
    [{ dbSymbol: 'crypto:BTC', group: 'Crypto' }, null],
  ])('%o is kind %s', (inst, kind) => {
    expect(marketKind(inst)).toBe(kind);
  });

  it('has no status without a kind and keeps crypto always open', () => {
    expect(sessionStatus(null, at('2026-12-12T12:00:00Z'))).toBeNull();
    for (const iso of ['2026-12-12T12:00:00Z', '2026-12-13T03:00:00Z']) {
      expect(sessionStatus('crypto', at(iso))).toMatchObject({ open: true, tzLabel: '24/7' });
    }
  });

  it.each([
    [0, '0 min'],
    [80, '1 hour and 20 min'],
    [1440 + 5 * 60, '1 day and 5 hours'],
  ])('%i minutes read %s', (m, text) => expect(durationText(m)).toBe(text));
});
