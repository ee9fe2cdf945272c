// The paper ledger (POSITIONS while the active broker is not Alpaca): the active paper
// account's balance, its open positions, and its realised result over its newest closed trades.
import { useMemo, useSyncExternalStore } from 'react';
import { pointValue } from '../../market/instruments';
import { useSettings } from '../../settings/store';
import { dollars, plusDollars, toneClass } from '../../trading/money';
import { paperAccounts } from '../../trading/paper';
import { clockTime, dateColumn, LEDGER_ROWS } from './ledger';
import './ledger.css';

export interface LedgerTrade {
  t: number;
  symbol: string;
  qty: number;
  pnl: number;
  balanceAfter: number;
}

/** One open position: signed size, entry, last known price and its open result in dollars. */
export interface OpenRow {
  symbol: string;
  qty: number;
  avg: number;
  mark: number | undefined;
  pnl: number | undefined;
}

/** What the page reads of the paper broker; the window's own by default. */
export interface LedgerSource {
  subscribe: (listener: () => void) => () => void;
  summary: () => { balance: number; realizedPnl: number };
  ledger: () => LedgerTrade[];
  open: () => OpenRow[];
}

const paperSource: LedgerSource = {
  subscribe: (l) => paperAccounts.subscribe(l),
  summary: () => {
    const s = paperAccounts.activeView()?.summary;
    return { balance: s?.balance ?? 0, realizedPnl: s?.realizedPnl ?? 0 };
  },
  ledger: () => paperAccounts.activeLedger(),
  open: () => {
    const book = paperAccounts.active();
    return book.openSymbols().map((symbol) => {
      const { qty, avg } = book.position(symbol);
      const mark = book.markOf(symbol);
      const pnl = mark === undefined ? undefined : book.unrealized(symbol, mark) * pointValue(symbol);
      return { symbol, qty, avg, mark, pnl };
    });
  },
};

/** The changes that matter here: balance, realised result, trade count and newest trade. */
function signature(src: LedgerSource): string {
  const s = src.summary();
  const l = src.ledger();
  return JSON.stringify([s.balance, s.realizedPnl, l.length, l[0]?.t ?? 0, src.open()]);
}

export default function PaperLedger({ source = paperSource }: { source?: LedgerSource }) {
  const sig = useSyncExternalStore(
    (l) => source.subscribe(l),
    () => signature(source),
  );
  const [settings] = useSettings();
  const { summary, rows, open } = useMemo(() => {
    void sig;
    return { summary: source.summary(), rows: source.ledger().slice(0, LEDGER_ROWS), open: source.open() };
  }, [sig, source]);
  const dates = dateColumn(rows.map((r) => r.t));
  const h12 = settings.clock12h === true;
  const r = summary.realizedPnl;
  return (
    <div className="pledger">
      <div className="pledger-head">
        <div className="pledger-bal">
          <div className="pledger-bal-n">{dollars(summary.balance)}</div>
          <div className="pledger-bal-l">balance</div>
        </div>
        <div className={`pledger-realized${toneClass(r)}`}>{`${plusDollars(r)} realized`}</div>
      </div>
      {open.length > 0 && (
        <div className="pledger-table pledger-open" aria-label="Open positions">
          <div className="pledger-sub">Open positions</div>
          <div className="pledger-row pledger-open-row pledger-head-row">
            <span>Symbol</span>
            <span>Side</span>
            <span>Qty</span>
            <span>Avg</span>
            <span>Last</span>
            <span>Open P&L</span>
          </div>
          {open.map((p) => (
            <div className="pledger-row pledger-open-row" key={p.symbol}>
              <span>{p.symbol}</span>
              <span className={p.qty > 0 ? 'up' : 'down'}>{p.qty > 0 ? 'Long' : 'Short'}</span>
              <span>{Math.abs(p.qty)}</span>
              <span>{p.avg.toFixed(2)}</span>
              <span>{p.mark === undefined ? '—' : p.mark.toFixed(2)}</span>
              <span className={p.pnl === undefined ? '' : `pledger-pnl${toneClass(p.pnl)}`}>
                {p.pnl === undefined ? '—' : plusDollars(p.pnl)}
              </span>
            </div>
          ))}
          <div className="pledger-sub">Closed trades</div>
        </div>
      )}
      {rows.length === 0 ? (
        <div className="pledger-empty">No closed trades yet. Your balance history builds as you close positions.</div>
      ) : (
        <div className="pledger-table">
          <div className="pledger-row pledger-head-row">
            <span>Date</span>
            <span>Time</span>
            <span>Symbol</span>
            <span>Qty</span>
            <span>P&L</span>
            <span>Balance</span>
          </div>
          {rows.map((tr, i) => (
            <div className="pledger-row" key={`${tr.t}:${tr.symbol}:${i}`}>
              <span className="pledger-date">{dates[i]}</span>
              <span className="pledger-dim">{clockTime(tr.t, h12)}</span>
              <span>{tr.symbol}</span>
              <span>{tr.qty}</span>
              <span className={`pledger-pnl${toneClass(tr.pnl)}`}>{plusDollars(tr.pnl)}</span>
              <span>{dollars(tr.balanceAfter)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
