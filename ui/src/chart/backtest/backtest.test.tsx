import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import { backtestParams, chartUtcOffsetHours, equityCurve, moneyText } from './backtest';
import { BacktestPanel } from './BacktestPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('backtest arithmetic', () => {
  it('sends known inputs with the user value or the default, and only tz when none matches', () => {
    const declared = [
      { name: 'Use dollar momentum filter', default: true },
      { name: 'Risk:reward ratio', default: 2 },
      { name: 'Length', default: 14 },
    ];
    expect(backtestParams(declared, { 'Use dollar momentum filter': false }, -5)).toEqual({
      use_mom: false,
      rr: 2,
      tz: -5,
    });
    expect(backtestParams([{ name: 'Length', default: 14 }], {}, 0)).toEqual({ tz: 0 });
    expect(backtestParams([{ name: 'constructor', default: 1 }], {}, 0)).toEqual({ tz: 0 });
  });

  it.each([
    ['Asia/Kolkata', new Date(Date.UTC(2026, 0, 15, 12)), 5.5],
    ['America/New_York', new Date(Date.UTC(2026, 0, 15, 12)), -5],
    ['America/New_York', new Date(Date.UTC(2026, 6, 15, 12)), -4],
  ])('%s at %s is UTC%d', (zone, at, hours) => expect(chartUtcOffsetHours(zone, at)).toBe(hours));

  it('falls back to the machine offset for an unknown zone', () => {
    const at = new Date(Date.UTC(2026, 0, 15, 12));
    expect(chartUtcOffsetHours('Mars/Olympus', at)).toBe(-at.getTimezoneOffset() / 60);
  });

  it.each([
    [1250.4, '$1,250'],
    [-3400, '-$3,400'],
    [0, '$0'],
  ])('money %d → %s', (v, t) => expect(moneyText(v)).toBe(t));

  it('thins 1,000 points to 240 and draws an all-zero list flat on the zero line', () => {
    const many = Array.from({ length: 1000 }, (_, i) => ({ equity_r: i - 500 }));
    expect(equityCurve(many)!.segments).toHaveLength(239);
    const flat = equityCurve([{ equity_r: 0 }, { equity_r: 0 }, { equity_r: 0 }])!;
    expect(flat.zeroY).toBe(120);
    expect(flat.segments.every((s) => s.y1 === '120.0' && s.y2 === '120.0' && s.up)).toBe(true);
    expect(equityCurve([{ equity_r: 1 }])).toBeNull();
  });
});

describe('backtest panel', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    removeTestShim();
  });

  it('runs the chosen window, shows the cards, curve and note; a failure shows its text', async () => {
    const answer = {
      metrics: {
        total_usd: 1250.4,
        pnl_pct: 5.0,
        dd_usd: -400,
        dd_pct: 1.6,
        win_rate: 55,
        wins: 11,
        trades: 20,
        profit_factor: 0.9,
        expectancy_usd: 62.5,
        sharpe: 1.2,
        total_r: 12.5,
        max_consec_losses: 3,
      },
      equity: [{ equity_r: 0 }, { equity_r: -1 }, { equity_r: 2 }],
    };
    const shim = installTestShim(async () => answer);
    const props = {
      symbol: 'ES',
      dbSymbol: 'ES',
      timezone: 'UTC',
      inputs: [{ name: 'Risk:reward ratio', default: 2 }],
      values: {},
    };
    act(() => root.render(<BacktestPanel {...props} />));
    expect(host.textContent).toContain("Pick a window and run a backtest to see the strategy's stats over history.");
    const select = host.querySelector('select')!;
    act(() => {
      select.value = '2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => (host.querySelector('.bt-run') as HTMLButtonElement).click());
    await act(async () => flush());
    expect(shim.named('run_backtest')).toEqual([
      { symbol: 'ES', years: 2, back: 2, tfMin: 5, params: { rr: 2, tz: 0 } },
    ]);
    expect([...host.querySelectorAll('.bt-value')].map((v) => [v.textContent, v.className])).toEqual([
      ['$1,250', 'bt-value up'],
      ['-$400', 'bt-value down'],
      ['55% ', 'bt-value'],
      ['0.9', 'bt-value down'],
    ]);
    expect(host.querySelectorAll('.bt-curve line')).toHaveLength(3);
    expect(host.querySelector('.bt-note')?.textContent).toMatch(/^2 years, ending 2y ago · equal-thirds scale-out/);
    installTestShim(async () => {
      throw 'DATABENTO_API_KEY not set';
    });
    await act(async () => (host.querySelector('.bt-run') as HTMLButtonElement).click());
    await act(async () => flush());
    expect(host.querySelector('.bt-error')?.textContent).toBe('DATABENTO_API_KEY not set');
    expect(host.querySelector('.bt-cards')).toBeNull();
  });
});
