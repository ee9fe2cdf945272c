import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getJournalEntry, journalKey, resetJournalForTests, setJournalEntry } from '../../journal/journal';
import { setSettingsReader } from '../../trading/paperSettings';
import { PaperAccounts } from '../../trading/paper';
import { lostOnFees } from '../../trading/paper/testkit';
import PerformancePage, { journalNoticeText, type PerfSource } from './PerformancePage';
import type { PerfTrade } from './perf';

vi.hoisted(() => {
  // The machine is in Chicago, behind UTC and, from 17:00, behind the futures day; set
  // before anything reads the machine's zone.
  process.env.TZ = 'America/Chicago';
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NOW = Date.UTC(2026, 2, 16, 16, 0);
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  resetJournalForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

/** A fake broker: a ledger (newest first) and a change notice. */
function fakeSource(ledger: PerfTrade[], name = 'Paper') {
  const listeners = new Set<() => void>();
  let balance = ledger[0]?.balanceAfter ?? 100_000;
  const src: PerfSource & { set(l: PerfTrade[]): void; poke(): void } = {
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    view: () => ({ id: 'acct-1', name, balance }),
    ledger: () => ledger,
    set(l) {
      ledger = l;
      balance = l[0]?.balanceAfter ?? balance;
      for (const f of [...listeners]) f();
    },
    poke() {
      for (const f of [...listeners]) f();
    },
  };
  return src;
}

function trades(n: number): PerfTrade[] {
  const out: PerfTrade[] = [];
  let bal = 100_000;
  for (let i = 0; i < n; i++) {
    const pnl = i % 3 === 0 ? -25 : 40;
    bal += pnl;
    out.unshift({ t: NOW - (n - i) * 60_000, symbol: 'AAPL', qty: 1, pnl, balanceAfter: bal, avg: 10, exit: 11 });
  }
  return out;
}

const text = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);
const render = (src: PerfSource) => act(() => root.render(<PerformancePage source={src} />));

describe('performance page', () => {
  it('shows the empty text, no charts and the calendar without trades', () => {
    render(fakeSource([]));
    expect(text('.perf-empty')).toEqual(['No closed trades in this range. Performance builds as you close positions.']);
    expect(host.querySelector('.perf-charts')).toBeNull();
    expect(host.querySelector('.perf-cal')).not.toBeNull();
    expect(text('.perf-none')).toEqual(['No trades in this range.']);
    expect(text('.perf-acct')).toEqual(['Paper account']);
    expect(text('.perf-ranges .pos-mode.on')).toEqual(['MONTH']);
  });

  it('draws at most 200 rows, the newest first', () => {
    const ledger = trades(250);
    render(fakeSource(ledger, 'Eval 2'));
    expect(host.querySelectorAll('.perf-tr')).toHaveLength(200);
    expect(text('.perf-acct')).toEqual(['Paper · Eval 2']);
    expect(host.querySelectorAll('.perf-charts svg')).toHaveLength(2);
    expect(host.querySelector('svg[aria-label="Daily account balance curve"] .perf-line')).not.toBeNull();
  });

  it('counts a trade under each of its tags in Setups, and saves from the editor', () => {
    const ledger = trades(2);
    setJournalEntry(journalKey(ledger[0].t, 'AAPL'), 'gap and go', ['breakout', 'news']);
    render(fakeSource(ledger));
    expect(text('.perf-setup .perf-tag')).toEqual(['breakout', 'news']);
    expect(text('.perf-journal-snip')).toEqual(['gap and go']);

    const btn = host.querySelectorAll<HTMLButtonElement>('.perf-journal-btn')[1];
    expect(btn.getAttribute('aria-label')).toBe('Add a journal entry for AAPL');
    act(() => btn.click());
    const note = host.querySelector<HTMLTextAreaElement>('.perf-journal-note')!;
    expect(document.activeElement).toBe(note);
    expect(text('.perf-journal-sugg .perf-tag')).toEqual(['breakout', 'news']);
    act(() => host.querySelector<HTMLButtonElement>('.perf-journal-sugg .perf-tag')!.click());
    expect(host.querySelector<HTMLInputElement>('.perf-journal-tags')!.value).toBe('breakout');
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
      set?.call(note, '<b>faded</b>');
      note.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => {
      note.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    expect(host.querySelector('.perf-journal')).toBeNull();
    expect(getJournalEntry(journalKey(ledger[1].t, 'AAPL'))).toMatchObject({
      note: '<b>faded</b>',
      tags: ['breakout'],
    });
    expect(host.querySelector('.perf-journal-peek b')).toBeNull();
    expect(text('.perf-journal-snip')).toEqual(['gap and go', '<b>faded</b>']);
    expect(text('.perf-setup .perf-tag')).toEqual(['breakout', 'news']);
    expect(text('.perf-setup span:nth-child(2)').slice(1)).toEqual(['2', '1']);
  });

  it('Escape cancels, and an emptied entry loses its peek line', () => {
    const ledger = trades(1);
    const key = journalKey(ledger[0].t, 'AAPL');
    setJournalEntry(key, 'keep', []);
    render(fakeSource(ledger));
    act(() => host.querySelector<HTMLButtonElement>('.perf-journal-btn')!.click());
    expect(host.querySelector('.perf-tr.journaling')).not.toBeNull();
    const note = host.querySelector<HTMLTextAreaElement>('.perf-journal-note')!;
    act(() => {
      note.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(getJournalEntry(key)?.note).toBe('keep');
    act(() => host.querySelector<HTMLButtonElement>('.perf-journal-btn')!.click());
    act(() => {
      const n = host.querySelector<HTMLTextAreaElement>('.perf-journal-note')!;
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
      set?.call(n, '   ');
      n.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() =>
      [...host.querySelectorAll<HTMLButtonElement>('.perf-cal-btn')].find((b) => b.textContent === 'Save')!.click(),
    );
    expect(getJournalEntry(key)).toBeUndefined();
    expect(host.querySelector('.perf-journal-peek')).toBeNull();
  });

  it('redraws only when the account, balance, count or newest trade moves', () => {
    const ledger = trades(3);
    const src = fakeSource(ledger);
    render(src);
    const before = text('.perf-tr td:nth-child(8)');
    // An older row changing in place, without any of the four moving, is not drawn.
    ledger[2] = { ...ledger[2], pnl: 999 };
    act(() => src.poke());
    expect(text('.perf-tr td:nth-child(8)')).toEqual(before);
    act(() => src.set(trades(4)));
    expect(host.querySelectorAll('.perf-tr')).toHaveLength(4);
  });

  it('the calendar opens on this month and steps between months', () => {
    render(fakeSource(trades(2)));
    expect(text('.perf-cal-month')).toEqual(['Mar 2026']);
    const today = host.querySelector('.perf-cal-cell.today .perf-cal-date');
    expect(today?.textContent).toBe('16');
    act(() => host.querySelector<HTMLButtonElement>('[aria-label="Next month"]')!.click());
    expect(text('.perf-cal-month')).toEqual(['Apr 2026']);
    act(() => host.querySelector<HTMLButtonElement>('.perf-cal-head .perf-cal-btn.today')!.click());
    expect(text('.perf-cal-month')).toEqual(['Mar 2026']);
    expect(text('.perf-cal-total')).toEqual(['$15.00']);
  });
});

describe('performance page over a paper account with fees', () => {
  it('a session that lost $25 on $35 of fees: net figures, the fees on their own, the curve from the start balance', () => {
    setSettingsReader(() => ({ paperFees: true, paperBalance: '100000' }));
    let t = NOW - 3_600_000;
    const m = new PaperAccounts({ storage: null, now: () => (t += 60_000) });
    try {
      lostOnFees(m);
      render({
        subscribe: (l) => m.subscribe(l),
        view: () => {
          const v = m.activeView();
          return v && { id: v.meta.id, name: v.meta.name, balance: v.summary.balance };
        },
        ledger: () => m.activeLedger(),
      });
      const tile = (label: string) =>
        [...host.querySelectorAll('.perf-tile')].find((t) => t.querySelector('.perf-tile-l')?.textContent === label);
      expect(tile('Total P&L')?.querySelector('.perf-tile-v')?.textContent).toBe('-$25.00');
      expect(tile('Total P&L')?.querySelector('.perf-tile-s')?.textContent).toBe('after $35.00 fees');
      // The flat round turns lost their fees.
      expect(tile('Trade win %')?.querySelector('.perf-tile-s')?.textContent).toBe('1W · 6L of 7');
      expect(tile('Day win %')?.querySelector('.perf-tile-v')?.textContent).toBe('0.0%');
      expect(text('.perf-axis.dim')).toEqual(['$100,000']);
      // Newest first: the balance after each trade as the account had it.
      expect(text('.perf-tr td:nth-child(9)').slice(0, 3)).toEqual(['$99,975.00', '$99,980.00', '$99,985.00']);
    } finally {
      m.dispose();
      setSettingsReader(null);
    }
  });
});

describe('the journal notice', () => {
  it.each<[Parameters<typeof journalNoticeText>[0], string]>([
    [
      { kind: 'unsent', count: 1, error: 'database is locked' },
      '1 journal edit is not in the journal store yet (database is locked). It is kept in this window and sent again.',
    ],
    [
      { kind: 'unsent', count: 3, error: 'disk I/O error' },
      '3 journal edits are not in the journal store yet (disk I/O error). They are kept in this window and sent again.',
    ],
  ])('%j', (n, text) => expect(journalNoticeText(n)).toBe(text));
});

describe('today on the calendar', () => {
  // Thursday 2026-12-17 04:15 UTC: Wednesday 22:15 on this machine in Chicago; the futures
  // day of Thursday began at 17:00. A crude trade has just closed.
  const NOW = Date.UTC(2026, 11, 17, 4, 15);
  beforeEach(() => {
    vi.setSystemTime(NOW);
  });

  it('marks the trading day of the trade just closed as today, and says why it is not the local date', () => {
    expect(new Date(NOW).getDate()).toBe(16);
    const cl: PerfTrade = { t: NOW - 60_000, symbol: 'CL', qty: 1, pnl: 120, balanceAfter: 100_120, side: 'long' };
    render(fakeSource([cl]));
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
    render(fakeSource([aapl]));
    expect(text('.perf-cal-cell.today .perf-cal-date')).toEqual(['16']);
    expect(text('.perf-cal-cell.today .perf-cal-pnl')).toEqual(['$40']);
    expect(host.querySelector('.perf-cal-note')).toBeNull();
  });
});
