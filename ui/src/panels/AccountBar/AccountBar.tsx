// The account bar above the charts: the active paper account's figures, rule gauges and
// switcher, or, with a brokerage active, that broker's own account figures every 15 s.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject, type WheelEvent } from 'react';
import { inLiveFrame } from '../../settings/liveFrame';
import { invoke } from '../../bridge/bridge';
import { brokerName } from '../../brokers/list';
import { errorText } from '../../trading/orders';
import { paperAccounts } from '../../trading/paper';
import {
  ACCOUNT_COMMAND,
  BROKER_POLL_MS,
  dollars,
  gaugeText,
  lockTitle,
  signedDollars,
  summaryRows,
  tone,
  wholeDollars,
  type SummaryRow,
} from './accountBar';
import './accountBar.css';

/** The bar has no room for a scroll bar: a vertical wheel moves it sideways instead. */
function wheelAcross(e: WheelEvent<HTMLDivElement>): void {
  const el = e.currentTarget;
  if (e.deltaX === 0 && el.scrollWidth > el.clientWidth) el.scrollLeft += e.deltaY;
}

/**
 * A bar too narrow for its figures in one line sets each label above its value, so a small
 * window still shows every label whole; only when even that does not fit does the bar scroll.
 */
function useStackWhenCramped(ref: RefObject<HTMLDivElement | null>): void {
  const fit = () => {
    const el = ref.current;
    if (!el) return;
    el.classList.remove('acct-stacked');
    el.classList.toggle('acct-stacked', el.scrollWidth > el.clientWidth + 1);
  };
  // After a render that changed the figures (their widths change as well as the window's);
  // the bar renders with every price mark, and a fit lays the page out at once.
  const fitted = useRef<string | null>(null);
  useLayoutEffect(() => {
    const text = ref.current?.textContent ?? null;
    if (text === fitted.current) return;
    fitted.current = text;
    fit();
  });
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export interface AccountBarProps {
  broker: string;
  openAccounts: () => void;
  openBrokerPicker?: () => void;
}

export default function AccountBar(props: AccountBarProps) {
  return props.broker === 'paper' ? <PaperBar {...props} /> : <BrokerBar {...props} />;
}

// The paper accounts change with every price mark: the bar draws in the live frames.
function usePaperFrame(): void {
  const [, setN] = useState(0);
  useEffect(() => {
    let alive = true;
    const run = () => {
      if (alive) setN((x) => x + 1);
    };
    const off = paperAccounts.subscribe(() => inLiveFrame(run));
    return () => {
      alive = false;
      off();
    };
  }, []);
}

const label = (m: { name: string; firm?: string }) => (m.firm ? `${m.firm} · ${m.name}` : m.name);

function PaperBar(props: AccountBarProps) {
  usePaperFrame();
  const [menu, setMenu] = useState(false);
  const switchRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  useStackWhenCramped(scrollRef);
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      if (!switchRef.current?.contains(e.target as Node)) setMenu(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [menu]);
  const view = paperAccounts.activeView();
  if (!view) return <div className="acct-bar" />;
  const list = paperAccounts.list();
  const s = view.summary;
  const copyCount = list.filter((a) => a.meta.copy).length;
  const cell = (name: string, value: string, cls = '') => (
    <div className="acct-cell">
      <span className="acct-label">{name}</span>
      <span className={cls ? `acct-val ${cls}` : 'acct-val'}>{value}</span>
    </div>
  );
  return (
    <div className="acct-bar">
      <div className="acct-switch" ref={switchRef}>
        <button type="button" className="acct-tag" title="Switch account" onClick={() => setMenu((m) => !m)}>
          {label(view.meta)} <span className="acct-caret">▾</span>
        </button>
        {menu && (
          <div className="acct-menu" role="menu">
            {list.map((a) => (
              <button
                key={a.meta.id}
                type="button"
                className={a.meta.id === view.meta.id ? 'acct-menu-row on' : 'acct-menu-row'}
                onClick={() => {
                  paperAccounts.setActive(a.meta.id);
                  setMenu(false);
                }}
              >
                <span className="acct-menu-name">{label(a.meta)}</span>
                <span className={`acct-menu-bal ${a.summary.equity - a.meta.rules.startBalance >= 0 ? 'up' : 'down'}`}>
                  {wholeDollars(a.summary.equity)}
                </span>
              </button>
            ))}
            <div className="acct-menu-sep" />
            <button
              type="button"
              className="acct-menu-act"
              onClick={() => {
                setMenu(false);
                props.openAccounts();
              }}
            >
              Manage accounts…
            </button>
            {props.openBrokerPicker && (
              <button
                type="button"
                className="acct-menu-act"
                onClick={() => {
                  setMenu(false);
                  props.openBrokerPicker?.();
                }}
              >
                Connect broker…
              </button>
            )}
          </div>
        )}
      </div>
      <div className="acct-scroll" ref={scrollRef} onWheel={wheelAcross}>
        {view.locked && (
          <span className="rule-chip rule-breach" title={lockTitle(view.locked.reason)}>
            🔒 LOCKED
          </span>
        )}
        {paperAccounts.isCopyMode() && (
          <span className="acct-copy" title="Copy-trade on. Fills fan out to every copy account.">
            COPY ×{copyCount}
          </span>
        )}
        {cell('Balance', dollars(s.balance))}
        {cell('Equity', dollars(s.equity))}
        {cell('Realized P&L', signedDollars(s.realizedPnl), tone(s.realizedPnl))}
        {cell('Unrealized P&L', signedDollars(s.unrealizedPnl), tone(s.unrealizedPnl))}
        {cell('Open', String(s.openPositions))}
      </div>
      {view.rules.length > 0 && (
        <div className="acct-rules">
          <span
            className="acct-rules-note"
            title="Indicative only. Your firm's exact rules (drawdown freeze, 5pm CT reset, intraday vs EOD) can differ. Verify on the firm dashboard."
          >
            indicative
          </span>
          {view.rules.map((g) => {
            const t = gaugeText(g);
            return (
              <span key={g.key} className={`rule-chip rule-${g.state}`} title={t.title}>
                {t.text}
              </span>
            );
          })}
        </div>
      )}
    </div>
  );
}

function BrokerBar(props: AccountBarProps) {
  const { broker } = props;
  const [rows, setRows] = useState<SummaryRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  useStackWhenCramped(scrollRef);
  useEffect(() => {
    setRows(null);
    setError(null);
    const command = ACCOUNT_COMMAND[broker];
    if (!command) {
      setRows([]);
      return;
    }
    let live = true;
    const fetchRows = () => {
      invoke<Record<string, unknown>>(command).then(
        (r) => {
          if (!live) return;
          setRows(summaryRows(broker, r && typeof r === 'object' ? r : {}));
          setError(null);
        },
        (e) => {
          if (live) setError(errorText(e));
        },
      );
    };
    fetchRows();
    const timer = setInterval(fetchRows, BROKER_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [broker]);
  return (
    <div className="acct-bar">
      <button
        type="button"
        className="acct-tag"
        title="Broker connection (click to manage)"
        onClick={props.openBrokerPicker}
      >
        {brokerName(broker).toUpperCase()} ▾
      </button>
      <div className="acct-scroll" ref={scrollRef} onWheel={wheelAcross}>
        {error !== null ? (
          <span className="acct-error">account unavailable: {error}</span>
        ) : rows === null ? (
          <span className="acct-loading">loading account…</span>
        ) : (
          rows.map((r) => (
            <div key={r.label} className="acct-cell">
              <span className="acct-label">{r.label}</span>
              <span className={r.tone ? `acct-val ${r.tone}` : 'acct-val'}>{r.value}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
