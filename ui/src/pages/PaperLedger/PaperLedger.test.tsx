import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetSettingsForTests, updateSettings } from '../../settings/store';
import { PaperAccounts, paperAccounts } from '../../trading/paper';
import { setSettingsReader } from '../../trading/paperSettings';
import PaperLedger, { type LedgerSource, type LedgerTrade } from './PaperLedger';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const source = (ledger: LedgerTrade[], realizedPnl: number): LedgerSource => ({
  subscribe: () => () => {},
  summary: () => ({ balance: 100_000 + realizedPnl, realizedPnl }),
  ledger: () => ledger,
  open: () => [],
});
const text = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);

describe('paper ledger page', () => {
  it('lists the open positions of the active account beside its closed trades', () => {
    setSettingsReader(() => ({ paperFees: false }));
    const id = paperAccounts.getActiveId();
    paperAccounts.reset(id);
    paperAccounts.trade('ES', 'buy', 1, 5000);
    paperAccounts.mark('ES', 5010);
    act(() => root.render(<PaperLedger />));
    const rows = [...host.querySelectorAll('.pledger-open-row:not(.pledger-head-row)')];
    expect(rows.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['ES', 'Long', '1', '5000.00', '5010.00', '+$500.00'],
    ]);
    expect(text('.pledger-sub')).toEqual(['Open positions', 'Closed trades']);
    // Closing it moves it to the closed trades at once.
    act(() => paperAccounts.flatten('ES', 5010));
    expect(host.querySelector('.pledger-open')).toBeNull();
    expect(host.querySelectorAll('.pledger-row:not(.pledger-head-row)')).toHaveLength(1);
    paperAccounts.reset(id);
    setSettingsReader(null);
  });

  it('shows the balance, a zero result and the empty text', () => {
    act(() => root.render(<PaperLedger source={source([], 0)} />));
    expect(text('.pledger-bal-n')).toEqual(['$100,000.00']);
    expect(text('.pledger-bal-l')).toEqual(['balance']);
    expect(host.querySelector('.pledger-realized')?.className).toBe('pledger-realized');
    expect(text('.pledger-realized')).toEqual(['+$0.00 realized']);
    expect(text('.pledger-empty')).toEqual([
      'No closed trades yet. Your balance history builds as you close positions.',
    ]);
  });

  it('lists the newest 100 trades with signed results and follows the clock setting', () => {
    const t0 = new Date(2026, 2, 10, 12, 30).getTime();
    const ledger = Array.from({ length: 120 }, (_, i) => ({
      t: t0 - i * 60_000,
      symbol: '<i>ES</i>',
      qty: 2,
      pnl: i % 2 ? -12.5 : 30,
      balanceAfter: 100_000 - i,
    }));
    act(() => root.render(<PaperLedger source={source(ledger, -42)} />));
    expect(host.querySelector('.pledger-realized')?.className).toBe('pledger-realized down');
    expect(text('.pledger-realized')).toEqual(['-$42.00 realized']);
    const rows = host.querySelectorAll('.pledger-row:not(.pledger-head-row)');
    expect(rows).toHaveLength(100);
    expect([...rows[0].children].map((c) => c.textContent)).toEqual([
      'Mar 10',
      '12:30',
      '<i>ES</i>',
      '2',
      '+$30.00',
      '$100,000.00',
    ]);
    expect(rows[1].querySelector('.pledger-date')?.textContent).toBe('');
    expect(rows[1].querySelector('.pledger-pnl')?.className).toBe('pledger-pnl down');
    expect(host.querySelector('i')).toBeNull();
    act(() => updateSettings({ clock12h: true }));
    expect(rows[0].querySelector('.pledger-dim')?.textContent).toBe('12:30 PM');
  });
});

describe('paper ledger over a paper account with fees', () => {
  it('each trade reads net of its fees, with the balance the account had right after it', () => {
    setSettingsReader(() => ({ paperFees: true, paperBalance: '100000' }));
    let t = Date.UTC(2026, 2, 16, 14, 0);
    const m = new PaperAccounts({ storage: null, now: () => (t += 60_000) });
    try {
      m.trade('CL', 'buy', 1, 100);
      m.trade('CL', 'sell', 1, 100.02); // +$20 gross, $5 of fees: $100,015
      m.trade('CL', 'buy', 1, 100);
      m.trade('CL', 'sell', 1, 99.97); // −$30 gross, $5 of fees: $99,980
      m.trade('CL', 'buy', 1, 100); // $2.50 paid on what is still open
      act(() =>
        root.render(
          <PaperLedger
            source={{
              subscribe: (l) => m.subscribe(l),
              summary: () => m.activeView()!.summary,
              ledger: () => m.activeLedger(),
              open: () => [],
            }}
          />,
        ),
      );
      expect(text('.pledger-bal-n')).toEqual(['$99,977.50']);
      expect(text('.pledger-realized')).toEqual(['-$22.50 realized']);
      const rows = [...host.querySelectorAll('.pledger-row:not(.pledger-head-row)')];
      expect(rows.map((r) => [...r.children].slice(4).map((c) => c.textContent))).toEqual([
        ['-$35.00', '$99,980.00'],
        ['+$15.00', '$100,015.00'],
      ]);
    } finally {
      m.dispose();
      setSettingsReader(null);
    }
  });
});
