// The Alpaca positions panel: paper/live switch, account strip, order ticket, open positions
// and working orders of the current mode. What it shows always belongs to the mode the
// backend answers for, so paper and live figures are never mixed.

import { useCallback, useEffect, useState } from 'react';
import {
  alpaca,
  failureText,
  type AlpacaAccount,
  type AlpacaOrder,
  type AlpacaPosition,
  type AlpacaStatus,
} from '../../brokers/alpaca/api';
import type { Instrument } from '../../market/instruments';
import { dollars, toneClass, wholeDollars } from '../../trading/money';
import OrderTicket from './OrderTicket';
import { signedPctOfFraction } from './ticket';
import './positions.css';

export const REFRESH_MS = 8000;

export interface PositionsPanelProps {
  connected: boolean;
  instrument: Instrument;
  openBrokerPicker: () => void;
}

const num = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

export default function PositionsPanel({ connected, instrument, openBrokerPicker }: PositionsPanelProps) {
  const [status, setStatus] = useState<AlpacaStatus | null>(null);
  const [account, setAccount] = useState<AlpacaAccount | null>(null);
  const [positions, setPositions] = useState<AlpacaPosition[] | null>(null);
  const [orders, setOrders] = useState<AlpacaOrder[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [ordersAskedAt, setOrdersAskedAt] = useState(0);

  const tradable = instrument.dbSymbol.startsWith('stock:');
  const live = status !== null && status.paper_mode === false;
  const openPl = (positions ?? []).reduce((s, p) => s + num(p.unrealized_pl), 0);

  const refresh = useCallback(async () => {
    const askedAt = Date.now();
    try {
      const [a, p, o] = await Promise.all([alpaca.account(), alpaca.positions(), alpaca.orders()]);
      setAccount(a);
      setPositions(Array.isArray(p) ? p : []);
      setOrders(Array.isArray(o) ? o : []);
      setOrdersAskedAt(askedAt);
      setError(null);
    } catch (e) {
      setError(failureText(e));
    }
  }, []);

  const readStatus = useCallback(async () => {
    try {
      setStatus(await alpaca.status());
    } catch {
      // without a status the panel simply shows no mode switch
    }
  }, []);

  useEffect(() => {
    if (!connected) return;
    void readStatus();
    void refresh();
    const t = setInterval(() => void refresh(), REFRESH_MS);
    return () => clearInterval(t);
  }, [connected, readStatus, refresh]);

  const mark = (key: string, on: boolean) =>
    setBusy((prev) => {
      const next = new Set(prev);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  async function switchMode(paper: boolean) {
    if (!status || status.paper_mode === paper) return;
    if (!(paper ? status.paper_connected : status.live_connected)) {
      openBrokerPicker();
      return;
    }
    try {
      await alpaca.setMode(paper);
    } catch {
      // the next status read shows which mode is in force
    }
    await readStatus();
    await refresh();
  }

  async function rowAction(key: string, run: () => Promise<unknown>) {
    mark(key, true);
    try {
      await run();
      await refresh();
    } catch (e) {
      setError(failureText(e));
    } finally {
      mark(key, false);
    }
  }

  function close(symbol: string) {
    if (live && !window.confirm(`Close your entire ${symbol} position at market? This places a real-money order.`))
      return;
    void rowAction(`p:${symbol}`, () => alpaca.closePosition(symbol));
  }

  if (!connected)
    return (
      <div className="apos-panel">
        <div className="apos-head">
          <h2>Positions</h2>
        </div>
        <div className="apos-empty">No broker connected.</div>
        <button type="button" className="apos-connect" onClick={openBrokerPicker}>
          Connect Alpaca
        </button>
      </div>
    );

  return (
    <div className="apos-panel">
      <div className="apos-head">
        <h2>Positions</h2>
        {status && (
          <div className="apos-mode" role="group" aria-label="Account mode">
            <button
              type="button"
              className={`${status.paper_mode ? 'on' : ''}${status.paper_connected ? '' : ' dim'}`}
              aria-pressed={status.paper_mode}
              title={status.paper_connected ? 'Paper account' : 'Connect paper keys'}
              onClick={() => void switchMode(true)}
            >
              Paper
            </button>
            <button
              type="button"
              className={`${!status.paper_mode ? 'on live' : ''}${status.live_connected ? '' : ' dim'}`}
              aria-pressed={!status.paper_mode}
              title={status.live_connected ? 'Live account (real money)' : 'Connect live keys'}
              onClick={() => void switchMode(false)}
            >
              Live
            </button>
          </div>
        )}
      </div>
      {account && (
        <div className="apos-cells">
          <div>
            <span>Equity</span>
            <b>{wholeDollars(num(account.equity))}</b>
          </div>
          <div>
            <span>Buying power</span>
            <b>{wholeDollars(num(account.buying_power))}</b>
          </div>
          <div>
            <span>Open P&amp;L</span>
            <b className={toneClass(openPl).trim()}>{dollars(openPl)}</b>
          </div>
        </div>
      )}
      <OrderTicket
        key={instrument.symbol}
        symbol={instrument.symbol}
        tradable={tradable}
        live={live}
        ordersAskedAt={ordersAskedAt}
        onPlaced={() => {
          // A live connect from the broker card changes the mode behind the panel's back.
          void readStatus();
          void refresh();
        }}
      />
      {error && <div className="apos-error">{error}</div>}
      {positions && positions.length === 0 && !error && <div className="apos-empty">No open positions.</div>}
      {positions && positions.length > 0 && (
        <table className="apos-table">
          <thead>
            <tr>
              <th>Symbol</th>
              <th>Qty</th>
              <th>Avg</th>
              <th>Last</th>
              <th>P&amp;L</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {positions.map((p) => {
              const key = `p:${p.symbol}`;
              const pl = num(p.unrealized_pl);
              const short = p.side === 'short';
              return (
                <tr key={key}>
                  <td>
                    {p.symbol} <span className={`apos-ls ${short ? 'down' : 'up'}`}>{short ? 'S' : 'L'}</span>
                  </td>
                  <td>{String(p.qty)}</td>
                  <td>{num(p.avg_entry).toFixed(2)}</td>
                  <td>{num(p.current_price).toFixed(2)}</td>
                  <td className={toneClass(pl).trim()}>
                    {dollars(pl)} <small>{signedPctOfFraction(num(p.unrealized_plpc))}</small>
                  </td>
                  <td>
                    <button
                      type="button"
                      className="apos-x"
                      title="Close position at market"
                      aria-label={`Close ${p.symbol} position at market`}
                      disabled={busy.has(key)}
                      onClick={() => close(p.symbol)}
                    >
                      {busy.has(key) ? '·' : '✕'}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {orders && orders.length > 0 && (
        <>
          <h3 className="apos-sub">Working orders</h3>
          <table className="apos-table">
            <tbody>
              {orders.map((o) => {
                const key = `o:${o.id}`;
                return (
                  <tr key={key}>
                    <td>{o.symbol}</td>
                    <td className={`apos-upper ${o.side === 'buy' ? 'up' : 'down'}`}>{o.side}</td>
                    <td>{String(o.qty)}</td>
                    <td>
                      {o.order_type}
                      {o.limit_price !== null && o.limit_price !== undefined ? ` ${o.limit_price}` : ''}
                    </td>
                    <td>
                      <button
                        type="button"
                        className="apos-x"
                        title="Cancel order"
                        aria-label={`Cancel ${o.side} order for ${o.symbol}`}
                        disabled={busy.has(key)}
                        onClick={() => void rowAction(key, () => alpaca.cancelOrder(o.id))}
                      >
                        {busy.has(key) ? '·' : '✕'}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
      {!account && !error && <div className="apos-empty">Loading…</div>}
    </div>
  );
}
