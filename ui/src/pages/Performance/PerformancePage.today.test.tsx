// The calendar's today on a machine whose date is behind the trading day: Chicago at
// 22:15 on Wednesday Dec 16, 04:15 UTC on Thursday Dec 17, with a crude trade just closed.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { PerfSource } from './PerformancePage';
import type { PerfTrade } from './perf';

vi.hoisted(() => {
  // Before anything reads the machine's zone.
  process.env.TZ = 'America/Chicago';
});

const { default: PerformancePage } = await import('./PerformancePage');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = Date.UTC(2026, 11, 17, 4, 15);
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const source = (ledger: PerfTrade[]): PerfSource => ({
  subscribe: () => () => {},
  view: () => ({ id: 'acct-1', name: 'Paper', balance: ledger[0]?.balanceAfter ?? 100_000 }),
  ledger: () => ledger,
});
const text = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);

it('marks the trading day of the trade just closed as today, and says why it is not the local date', () => {
  expect(new Date(NOW).getDate()).toBe(16);
  const cl: PerfTrade = { t: NOW - 60_000, symbol: 'CL', qty: 1, pnl: 120, balanceAfter: 100_120, side: 'long' };
  act(() => root.render(<PerformancePage source={source([cl])} />));
  expect(text('.perf-cal-month')).toEqual(['Dec 2026']);
  expect(text('.perf-cal-cell.today .perf-cal-date')).toEqual(['17']);
  expect(text('.perf-cal-cell.today .perf-cal-pnl')).toEqual(['$120']);
  expect(text('.perf-cal-note')).toEqual(['Trading day Dec 17: futures days begin at 17:00 Chicago time']);
  // TODAY holds it too.
  act(() => [...host.querySelectorAll<HTMLButtonElement>('.perf-ranges .pos-mode')][0].click());
  expect(text('.perf-ranges .pos-mode.on')).toEqual(['TODAY']);
  expect(host.querySelectorAll('.perf-tr')).toHaveLength(1);
});

it('says nothing of the day where today is the local date', () => {
  const aapl: PerfTrade = { t: NOW - 60_000, symbol: 'AAPL', qty: 1, pnl: 40, balanceAfter: 100_040 };
  act(() => root.render(<PerformancePage source={source([aapl])} />));
  expect(text('.perf-cal-cell.today .perf-cal-date')).toEqual(['16']);
  expect(text('.perf-cal-cell.today .perf-cal-pnl')).toEqual(['$40']);
  expect(host.querySelector('.perf-cal-note')).toBeNull();
});
