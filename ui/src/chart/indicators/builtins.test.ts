import type { Chart, KLineData } from 'klinecharts';
import { describe, expect, it } from 'vitest';
import { toChartBars } from '../chartLive';
import { FUTURES_TRADING_DAY } from '../timeframes';
import { clearSlot, drawProfile, drawStudy, sessionProfiles } from './builtins';
import { drawStructure } from './useIndicators';
import type { IndicatorEntry } from './entries';

const minuteBars = (fromIso: string, n: number): KLineData[] => {
  const t0 = Date.parse(fromIso);
  return Array.from({ length: n }, (_, i) => ({
    timestamp: t0 + i * 60_000,
    open: 70,
    high: 70.5 + (i % 7) * 0.1,
    low: 69.5 - (i % 5) * 0.1,
    close: 70,
    volume: 10 + (i % 3),
  }));
};

/** A stand-in chart recording what is created and removed. */
function fakeChart(data: KLineData[] = []) {
  const calls: Array<[string, unknown]> = [];
  const chart = {
    getStyles: () => ({
      indicator: { lines: [{ color: '#a', size: 1, style: 'solid', smooth: false, dashedValue: [2, 2] }] },
    }),
    createIndicator: (v: unknown) => (calls.push(['createIndicator', v]), 'x'),
    removeIndicator: (f: unknown) => (calls.push(['removeIndicator', f]), true),
    createOverlay: (v: unknown) => (calls.push(['createOverlay', v]), 'o'),
    removeOverlay: (f: unknown) => (calls.push(['removeOverlay', f]), true),
    getDataList: () => data,
    getVisibleRange: () => ({ from: 0, to: data.length, realFrom: 0, realTo: data.length }),
  };
  return { chart: chart as unknown as Chart, calls };
}

describe('session profiles', () => {
  it('keeps a futures session from Sunday 17:00 Chicago as one profile (UTC dates cut it in two)', () => {
    // Sunday 17:00 CST = 23:00 UTC; 10 hours of bars cross UTC midnight.
    const bars = minuteBars('2026-12-13T23:00:00Z', 600);
    expect(sessionProfiles(bars, FUTURES_TRADING_DAY)).toHaveLength(1);
    expect(sessionProfiles(bars, null)).toHaveLength(2);
    const [one] = sessionProfiles(bars, FUTURES_TRADING_DAY);
    expect(one.profile.anchor).toBe('session');
    expect([one.from, one.to]).toEqual([bars[0].timestamp, bars[599].timestamp]);
  });

  it('splits at the 17:00 Chicago opening', () => {
    // Monday 15:00 to 19:00 CST: the bars from 17:00 belong to Tuesday's trading day.
    expect(sessionProfiles(minuteBars('2026-12-14T21:00:00Z', 240), FUTURES_TRADING_DAY)).toHaveLength(2);
  });

  it('draws the range profile at the newest visible bar and the day profiles across their days', () => {
    const bars = minuteBars('2026-12-14T21:00:00Z', 240);
    const { chart, calls } = fakeChart(bars);
    drawProfile(chart, 3, 'VRVP', FUTURES_TRADING_DAY);
    drawProfile(chart, 4, 'SVP', FUTURES_TRADING_DAY);
    const created = calls
      .filter(([k]) => k === 'createOverlay')
      .map(([, v]) => v as { groupId: string; lock: boolean; points: { timestamp: number }[] });
    expect(created.map((c) => c.groupId)).toEqual([
      'volumeProfile_3',
      'sessionVolumeProfile_4',
      'sessionVolumeProfile_4',
    ]);
    expect(created.every((c) => c.lock)).toBe(true);
    expect(created[0].points.map((p) => p.timestamp)).toEqual([bars[239].timestamp, bars[239].timestamp]);
  });
});

describe('built-in studies', () => {
  it('draws on the price pane or the slot pane with the entry name, periods and line styles', () => {
    const { chart, calls } = fakeChart();
    drawStudy(chart, 2, 'MA', { native: 'MA', overlay: true, params: [10, 20, 50] });
    drawStudy(chart, 5, 'RSI', { native: 'RSI', overlay: false, color: '#ff0000', lineWidth: 3 });
    const [ma, rsi] = calls.map(([, v]) => v as Record<string, unknown>);
    expect(ma).toEqual({
      id: 'lodeBuiltin2',
      name: 'MA',
      shortName: 'MA',
      paneId: 'candle_pane',
      calcParams: [10, 20, 50],
    });
    expect(rsi).toMatchObject({ id: 'lodeBuiltin5', name: 'RSI', paneId: 'lodeBuiltinPane5' });
    expect((rsi.styles as { lines: unknown[] }).lines).toHaveLength(6);
    expect((rsi.styles as { lines: unknown[] }).lines[5]).toMatchObject({ color: '#ff0000', size: 3 });
    expect('calcParams' in rsi).toBe(false);
  });

  it('clears every slot on a structural change and draws the visible built-ins, scripts left alone', () => {
    const { chart, calls } = fakeChart();
    const entries: IndicatorEntry[] = [
      {
        id: 'ind_1',
        name: 'MA',
        kind: 'builtin',
        source: '',
        visible: true,
        slot: 0,
        builtin: { native: 'MA', overlay: true },
      },
      {
        id: 'ind_2',
        name: 'VRVP',
        kind: 'builtin',
        source: '',
        visible: true,
        slot: 1,
        builtin: { native: 'VRVP', overlay: true },
      },
      {
        id: 'ind_3',
        name: 'MACD',
        kind: 'builtin',
        source: '',
        visible: false,
        slot: 2,
        builtin: { native: 'MACD', overlay: false },
      },
      { id: 'ind_4', name: 'Script', source: 'x', visible: true, slot: 3 },
    ];
    const profiles = drawStructure(chart, entries);
    expect(profiles).toEqual([{ slot: 1, native: 'VRVP' }]);
    expect(calls.filter(([k]) => k === 'createIndicator').map(([, v]) => (v as { name: string }).name)).toEqual(['MA']);
    const groups = calls.filter(([k]) => k === 'removeOverlay').map(([, v]) => (v as { groupId: string }).groupId);
    expect(groups).toContain('volumeProfile_29');
    expect(groups).toContain('lodeTable0');
  });

  it('survives a library that throws', () => {
    const chart = {
      createIndicator: () => {
        throw new Error('no');
      },
      removeIndicator: () => {
        throw new Error('no');
      },
      removeOverlay: () => {
        throw new Error('no');
      },
      getStyles: () => ({ indicator: { lines: [] } }),
    } as unknown as Chart;
    expect(drawStudy(chart, 0, 'MA', { native: 'MA', overlay: true })).toBe(false);
    expect(() => clearSlot(chart, 0)).not.toThrow();
  });
});

describe('average price', () => {
  it('lies within the range once bars carry their turnover', () => {
    const bars = toChartBars(
      Array.from({ length: 50 }, (_, i) => ({
        time: i * 60,
        open: 100 + i,
        high: 101 + i,
        low: 99 + i,
        close: 100.5 + i,
        volume: 5 + (i % 4),
      })),
    );
    const avp = bars.reduce((s, b) => s + (b.turnover ?? 0), 0) / bars.reduce((s, b) => s + b.volume, 0);
    expect(avp).toBeGreaterThan(Math.min(...bars.map((b) => b.low)));
    expect(avp).toBeLessThan(Math.max(...bars.map((b) => b.high)));
  });
});
