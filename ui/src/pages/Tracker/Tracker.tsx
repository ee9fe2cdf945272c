// ALL ACCOUNTS: every holding in one list. Live positions of each connected broker (asked
// again every 10 s; a failed ask keeps the last list) and accounts held elsewhere whose
// positions the user types in, all priced from the last-price registry. Names and symbols
// are text only.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { brokerName } from '../../brokers/list';
import { lastPrice, lastPricesVersion, onLastPricesChanged, setTrackedSymbols } from '../../market/livefeed';
import { dollars, toneClass, wholeDollars } from '../../trading/money';
import { unconfirmedTitle } from '../../trading/orders';
import { brokerHoldings } from '../../trading/router';
import {
  addHolding,
  canAdd,
  costBasis,
  liveRows,
  marketValue,
  newAccount,
  pctText,
  POLL_MS,
  PRICE_OWNER,
  priceKeys,
  readTracked,
  removeHolding,
  snapText,
  totals,
  trackedRows,
  unrealized,
  unrealizedPct,
  writeTracked,
  type LiveHolding,
  type Row,
  type TrackedAccount,
} from './tracked';
import './tracker.css';

export interface TrackerDeps {
  holdings: () => Promise<{ broker: string; holdings: LiveHolding[] }[]>;
  setPriceKeys: (keys: readonly string[]) => void;
}

const defaultDeps: TrackerDeps = {
  holdings: brokerHoldings,
  setPriceKeys: (keys) => setTrackedSymbols(PRICE_OWNER, keys),
};

const price = (key: string) => lastPrice(key)?.last;

export default function Tracker({ deps = defaultDeps }: { deps?: TrackerDeps }) {
  const [live, setLive] = useState<{ broker: string; holdings: LiveHolding[] }[]>([]);
  const [tracked, setTracked] = useState<TrackedAccount[]>(readTracked);
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  useSyncExternalStore(onLastPricesChanged, lastPricesVersion);

  useEffect(() => {
    let alive = true;
    const ask = () =>
      deps.holdings().then(
        (list) => {
          if (alive && Array.isArray(list)) setLive(list);
        },
        () => {},
      );
    ask();
    const t = setInterval(ask, POLL_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [deps]);

  const keys = priceKeys(live, tracked).join('\n');
  useEffect(() => {
    deps.setPriceKeys(keys ? keys.split('\n') : []);
  }, [keys, deps]);
  useEffect(() => () => deps.setPriceKeys([]), [deps]);

  const change = (next: TrackedAccount[]) => {
    setTracked(next);
    writeTracked(next);
  };
  const update = (id: string, f: (a: TrackedAccount) => TrackedAccount) =>
    change(tracked.map((a) => (a.id === id ? f(a) : a)));

  const liveSecs = live.map((b) => {
    const name = brokerName(b.broker);
    const stale = b.holdings.some((h) => h.stale);
    return { broker: b.broker, name, stale, rows: liveRows(b.broker, name, b.holdings, price) };
  });
  const trackedSecs = tracked.map((a) => ({ account: a, rows: trackedRows(a, price) }));
  const all = totals([...liveSecs.flatMap((s) => s.rows), ...trackedSecs.flatMap((s) => s.rows)]);
  const toggle = (key: string) => setOpenRow((k) => (k === key ? null : key));

  return (
    <div className="trk">
      <div className="pos-acct">
        <div className="pos-acct-cell">
          <span className="pos-acct-l">All accounts</span>
          <span className="pos-acct-v">{wholeDollars(all.value)}</span>
        </div>
        <div className="pos-acct-cell">
          <span className="pos-acct-l">Open P&L</span>
          <span className={`pos-acct-v${toneClass(all.pnl)}`}>{dollars(all.pnl)}</span>
        </div>
        {all.unpriced > 0 && (
          <div
            className="pos-acct-cell"
            title="These holdings have no live price, so they are left out of the totals above"
          >
            <span className="pos-acct-l">Unpriced</span>
            <span className="pos-acct-v">{all.unpriced}</span>
          </div>
        )}
      </div>
      {live.length === 0 && tracked.length === 0 && (
        <div className="trk-note">
          Nothing to show yet. Connect a broker and its positions appear here, or add an account you hold elsewhere and
          enter those positions by hand.
        </div>
      )}
      {liveSecs.map((s) => (
        <div className="trk-sec" key={s.broker}>
          <div className="trk-sec-head">
            <span className="trk-dot live" />
            <span className="trk-sec-name">{`Live · ${s.name}`}</span>
            {s.stale && (
              <span
                className="trk-stale"
                title="The broker's position feed is down: these are the last positions it reported, not live ones"
              >
                stale · position feed down
              </span>
            )}
            <span className="trk-sec-val">{wholeDollars(totals(s.rows).value)}</span>
          </div>
          <Heads />
          {s.rows.map((r) => (
            <HoldingRow key={r.key} row={r} open={openRow === r.key} toggle={() => toggle(r.key)} />
          ))}
        </div>
      ))}
      {trackedSecs.map(({ account: a, rows }) => (
        <div className="trk-sec trk-tracked" key={a.id}>
          <div className="trk-sec-head">
            <span className="trk-dot" />
            <span className="trk-sec-name">{`Tracked · ${a.name}`}</span>
            <span className="trk-snap">{`snapshot ${snapText(a.snapshotAt)}`}</span>
            <span className="trk-sec-val">{wholeDollars(totals(rows).value)}</span>
          </div>
          {rows.length > 0 && <Heads />}
          {rows.map((r) => (
            <HoldingRow
              key={r.key}
              row={r}
              open={openRow === r.key}
              toggle={() => toggle(r.key)}
              remove={() => update(a.id, (x) => removeHolding(x, r.symbol))}
            />
          ))}
          <AddForm onAdd={(sym, q, avg) => update(a.id, (x) => addHolding(x, sym, q, avg, Date.now()))} />
          <div className="trk-sec-foot">
            <button
              type="button"
              className="trk-btn"
              onClick={() => update(a.id, (x) => ({ ...x, snapshotAt: Date.now() }))}
            >
              Mark as checked today
            </button>
            <button
              type="button"
              className="trk-btn danger"
              onClick={() => change(tracked.filter((x) => x.id !== a.id))}
            >
              Remove account
            </button>
          </div>
        </div>
      ))}
      {adding ? (
        <NewAccount
          onCreate={(name) => {
            change([...tracked, newAccount(name, Date.now())]);
            setAdding(false);
          }}
          onCancel={() => setAdding(false)}
        />
      ) : (
        <button type="button" className="trk-btn trk-addacct" onClick={() => setAdding(true)}>
          Add an account you hold elsewhere
        </button>
      )}
      <div className="trk-note">
        Live accounts update on their own. Tracked accounts are what you entered: prices move, so your P&L moves, but
        the share counts stay as you left them until you change them.
      </div>
    </div>
  );
}

function Heads() {
  return (
    <div className="pos-row pos-row-h">
      <span>Symbol</span>
      <span>Qty</span>
      <span>Avg</span>
      <span>Last</span>
      <span>P&L</span>
      <span>Account</span>
    </div>
  );
}

function HoldingRow({
  row: r,
  open,
  toggle,
  remove,
}: {
  row: Row;
  open: boolean;
  toggle: () => void;
  remove?: () => void;
}) {
  const u = unrealized(r);
  const pct = unrealizedPct(r);
  const mv = marketValue(r);
  return (
    <>
      <button type="button" className={open ? 'pos-row trk-row open' : 'pos-row trk-row'} onClick={toggle}>
        <span className="trk-sym">
          <span className="pos-side">{r.qty >= 0 ? 'L' : 'S'}</span>
          {r.symbol}
          {r.unconfirmed && (
            <span className="trk-stale" title={unconfirmedTitle(r)}>
              unconfirmed
            </span>
          )}
        </span>
        {!open && (
          <>
            <span>{r.qty}</span>
            <span>{r.avg.toFixed(2)}</span>
            <span>{r.last === undefined ? '—' : r.last.toFixed(2)}</span>
            <span className={u === undefined ? '' : `trk-pnl${toneClass(u)}`}>
              {u === undefined ? '—' : dollars(u)}
              {pct !== undefined && <span className="pos-plpc">{pctText(pct)}</span>}
            </span>
            <span className="trk-held">{r.account}</span>
          </>
        )}
      </button>
      {open && (
        <div className="trk-detail">
          <Detail label="Quantity" value={String(r.qty)} />
          <Detail label="Cost basis" value={wholeDollars(costBasis(r))} />
          <Detail label="Market value" value={mv === undefined ? 'no price' : wholeDollars(mv)} />
          <Detail
            label="Unrealized"
            value={u === undefined ? 'no price' : `${dollars(u)} (${pct === undefined ? '—' : pctText(pct)})`}
            tone={u}
          />
          <Detail label="Account" value={r.account} />
          <Detail label="Source" value={r.typed ? 'Entered by you' : 'Live from broker'} />
          {r.typed && remove && (
            <button type="button" className="trk-btn danger" onClick={remove}>
              Remove holding
            </button>
          )}
        </div>
      )}
    </>
  );
}

function Detail({ label, value, tone }: { label: string; value: string; tone?: number }) {
  return (
    <div className="trk-detail-row">
      <span className="trk-detail-l">{label}</span>
      <span className={`trk-detail-v${tone === undefined ? '' : toneClass(tone)}`}>{value}</span>
    </div>
  );
}

function AddForm({ onAdd }: { onAdd: (symbol: string, qty: number, avg: number) => void }) {
  const [sym, setSym] = useState('');
  const [qty, setQty] = useState('');
  const [avg, setAvg] = useState('');
  const ok = canAdd(sym, qty, avg);
  const add = () => {
    if (!ok) return;
    onAdd(sym.trim().toUpperCase(), Number(qty), Number(avg));
    setSym('');
    setQty('');
    setAvg('');
  };
  return (
    <div className="trk-add">
      <input placeholder="Symbol" aria-label="Symbol" value={sym} onChange={(e) => setSym(e.target.value)} />
      <input
        placeholder="Qty"
        aria-label="Quantity"
        inputMode="decimal"
        value={qty}
        onChange={(e) => setQty(e.target.value)}
      />
      <input
        placeholder="Avg cost"
        aria-label="Average cost"
        inputMode="decimal"
        value={avg}
        onChange={(e) => setAvg(e.target.value)}
      />
      <button type="button" className="trk-btn" disabled={!ok} onClick={add}>
        Add
      </button>
    </div>
  );
}

function NewAccount({ onCreate, onCancel }: { onCreate: (name: string) => void; onCancel: () => void }) {
  const [name, setName] = useState('');
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="trk-newacct">
      <input
        ref={ref}
        placeholder="Account name, e.g. Webull"
        aria-label="Account name"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <button type="button" className="trk-btn" disabled={name.trim() === ''} onClick={() => onCreate(name.trim())}>
        Create
      </button>
      <button type="button" className="trk-btn" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
