import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paperAccounts } from '../../trading/paper';
import type { RuleGauge } from '../../trading/risk';
import AccountBar from './AccountBar';
import { gaugeText, lockTitle, summaryRows } from './accountBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('account bar texts', () => {
  it.each([
    [
      { key: 'target', label: 'Target', left: 1200, limit: 3000, state: 'ok' },
      '$1,200 to target',
      'Target limit $3,000',
    ],
    [{ key: 'target', label: 'Target', left: 0, limit: 3000, state: 'hit' }, 'Target hit ✓', 'Target limit $3,000'],
    [
      { key: 'drawdown', label: 'Drawdown', left: 800, limit: 2500, state: 'warn' },
      '$800 drawdown left',
      'Drawdown limit $2,500',
    ],
    [
      { key: 'daily', label: 'Daily loss', left: 0, limit: 1000, state: 'breach' },
      'Daily loss breached',
      'Daily loss limit $1,000',
    ],
  ] as [RuleGauge, string, string][])('gauge %#', (g, text, title) => expect(gaugeText(g)).toEqual({ text, title }));

  it('lock chip titles', () => {
    expect(lockTitle('drawdown')).toBe('Locked: drawdown breached. Flat until a new session or a reset');
    expect(lockTitle('daily-loss')).toBe('Locked: daily loss hit. Flat until a new session or a reset');
  });

  it.each([
    [
      'kraken',
      { equity: 1000, balance: 900, available_margin: 500, pnl: -12.5 },
      'Equity $1,000.00|Balance $900.00|Avail margin $500.00|Unrealized -$12.50 down',
    ],
    [
      'alpaca',
      { equity: 5, cash: 4, buying_power: 8, paper: true },
      'Equity (paper acct) $5.00|Cash $4.00|Buying power $8.00',
    ],
    [
      'tastytrade',
      { account: '5WT001', equity: 1, cash: 2, buying_power: 3 },
      'Account 5WT001|Net liq $1.00|Cash $2.00|Buying power $3.00',
    ],
    [
      'coinbase',
      { usd: 10, holdings: [1, 2, 3, 4].map((i) => ({ currency: `C${i}`, qty: i })) },
      'USD $10.00|Holdings 1 C1 · 2 C2 · 3 C3',
    ],
    ['coinbase', { usd: 0, holdings: [] }, 'USD $0.00|Holdings none'],
    ['rithmic', {}, ''],
  ])('%s rows', (broker, rec, want) =>
    expect(
      summaryRows(broker, rec)
        .map((r) => `${r.label} ${r.value}${r.tone ? ` ${r.tone}` : ''}`)
        .join('|'),
    ).toBe(want),
  );
});

describe('account bar', () => {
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
    delete (window as { __LODE__?: unknown }).__LODE__;
    vi.useRealTimers();
  });

  it('shows the paper account figures', () => {
    act(() => root.render(<AccountBar broker="paper" openAccounts={() => {}} />));
    const cells = [...host.querySelectorAll('.acct-cell')].map((c) => c.querySelector('.acct-label')?.textContent);
    expect(cells).toEqual(['Balance', 'Equity', 'Realized P&L', 'Unrealized P&L', 'Open']);
    expect(host.querySelector('.acct-tag')?.textContent).toContain(paperAccounts.activeView()!.meta.name);
  });

  it('polls the broker every 15 s and shows a failure', async () => {
    vi.useFakeTimers();
    let fail = false;
    const calls: string[] = [];
    (window as { __LODE__?: unknown }).__LODE__ = {
      label: 'main',
      invoke: (name: string) => {
        calls.push(name);
        return fail
          ? Promise.reject('keychain locked')
          : Promise.resolve({ equity: 1000, balance: 900, available_margin: 500, pnl: 3 });
      },
    };
    await act(async () => root.render(<AccountBar broker="kraken" openAccounts={() => {}} />));
    expect(host.querySelector('.acct-tag')?.textContent).toBe('KRAKEN ▾');
    expect(host.querySelector('.acct-val')?.textContent).toBe('$1,000.00');
    fail = true;
    await act(async () => vi.advanceTimersByTime(15_000));
    expect(calls).toEqual(['kraken_account', 'kraken_account']);
    expect(host.querySelector('.acct-error')?.textContent).toBe('account unavailable: keychain locked');
  });
});
