// The paper ledger (POSITIONS while the active broker is not Alpaca): the active paper
// account's balance and realised result over its newest closed trades.
import { useMemo, useSyncExternalStore } from 'react';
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

/** What the page reads of the paper broker; the window's own by default. */
export interface LedgerSource {
  subscribe: (listener: () => void) => () => void;
  summary: () => { balance: number; realizedPnl: number };
  ledger: () => LedgerTrade[];
}

const paperSource: LedgerSource = {
  subscribe: (l) => paperAccounts.subscribe(l),
  summary: () => {
    const s = paperAccounts.activeView()?.summary;
    return { balance: s?.balance ?? 0, realizedPnl: s?.realizedPnl ?? 0 };
  },
  ledger: () => paperAccounts.activeLedger(),
};

/** The changes that matter here: balance, realised result, trade count and newest trade. */
function signature(src: LedgerSource): string {
  const s = src.summary();
  const l = src.ledger();
  return JSON.stringify([s.balance, s.realizedPnl, l.length, l[0]?.t ?? 0]);
}

export default function PaperLedger({ source = paperSource }: { source?: LedgerSource }) {
  const sig = useSyncExternalStore(
    (l) => source.subscribe(l),
    () => signature(source),
  );
  const [settings] = useSettings();
  const { summary, rows } = useMemo(() => {
    void sig;
    return { summary: source.summary(), rows: source.ledger().slice(0, LEDGER_ROWS) };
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
