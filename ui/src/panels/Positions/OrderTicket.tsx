// The order ticket for the charted stock, with its review overlay. A live order is confirmed
// here and again by the backend's own dialog.

import { useEffect, useRef, useState } from 'react';
import { alpaca, failureText } from '../../brokers/alpaca/api';
import { dollars } from '../../trading/money';
import { canReview, estimateOf, limitOf, placedText, sharesOf, type TicketSide, type TicketType } from './ticket';

export interface OrderTicketProps {
  symbol: string;
  tradable: boolean;
  live: boolean;
  onPlaced: () => void;
}

interface Result {
  ok: boolean;
  text: string;
}

export default function OrderTicket({ symbol, tradable, live, onPlaced }: OrderTicketProps) {
  const [side, setSide] = useState<TicketSide>('buy');
  const [qtyText, setQtyText] = useState('1');
  const [type, setType] = useState<TicketType>('market');
  const [limitText, setLimitText] = useState('');
  const [last, setLast] = useState<number | null>(null);
  const [review, setReview] = useState(false);
  const [placing, setPlacing] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const inFlight = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!tradable) return;
    let current = true;
    alpaca.quote(symbol).then(
      (q) => {
        if (!current) return;
        const l = Number(q?.last);
        setLast(Number.isFinite(l) && l > 0 ? l : null);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [symbol, tradable]);

  if (!tradable)
    return (
      <div className="apos-ticket apos-ticket-off">
        Not tradable on Alpaca. Chart a US stock or ETF to trade it here.
      </div>
    );

  const shares = sharesOf(qtyText);
  const limit = limitOf(limitText);
  const estimate = estimateOf(shares, type, limit, last);
  const reviewable = canReview(shares, type, limit, placing);

  async function place() {
    if (inFlight.current || shares === 0) return;
    inFlight.current = true;
    setPlacing(true);
    try {
      const o = await alpaca.placeOrder({
        symbol,
        side,
        qty: shares,
        orderType: type,
        limitPrice: type === 'limit' ? limit : null,
        tif: 'day',
      });
      if (!alive.current) return;
      setResult({ ok: true, text: placedText(o, live) });
      setReview(false);
      onPlaced();
    } catch (e) {
      if (alive.current) setResult({ ok: false, text: failureText(e) });
    } finally {
      inFlight.current = false;
      if (alive.current) setPlacing(false);
    }
  }

  return (
    <div className="apos-ticket">
      <div className="apos-sides">
        <button
          type="button"
          className={`apos-side${side === 'buy' ? ' on buy' : ''}`}
          aria-pressed={side === 'buy'}
          onClick={() => setSide('buy')}
        >
          Buy
        </button>
        <button
          type="button"
          className={`apos-side${side === 'sell' ? ' on sell' : ''}`}
          aria-pressed={side === 'sell'}
          onClick={() => setSide('sell')}
        >
          Sell
        </button>
      </div>
      <div className="apos-fields">
        <label>
          <span>Qty</span>
          <input inputMode="decimal" spellCheck={false} value={qtyText} onChange={(e) => setQtyText(e.target.value)} />
        </label>
        <label>
          <span>Type</span>
          <select value={type} onChange={(e) => setType(e.target.value as TicketType)}>
            <option value="market">Market</option>
            <option value="limit">Limit</option>
          </select>
        </label>
        {type === 'limit' && (
          <label>
            <span>Limit</span>
            <input
              inputMode="decimal"
              spellCheck={false}
              placeholder={last !== null ? last.toFixed(2) : '0.00'}
              value={limitText}
              onChange={(e) => setLimitText(e.target.value)}
            />
          </label>
        )}
      </div>
      <div className="apos-est">
        {last !== null && <span>Last {dollars(last)}</span>}
        {estimate > 0 && <span>Est {dollars(estimate)}</span>}
      </div>
      <button
        type="button"
        className={`apos-review ${side}`}
        disabled={!reviewable}
        onClick={() => {
          setResult(null);
          setReview(true);
        }}
      >
        Review {side} {shares > 0 ? shares : ''} {symbol}
      </button>
      {result &&
        (result.ok ? (
          <div className="apos-result ok">{result.text}</div>
        ) : (
          <div className="apos-result bad">
            <b>Order rejected.</b> {result.text}
          </div>
        ))}
      {review && (
        <div className="apos-overlay" onClick={() => setReview(false)}>
          <div
            className={`apos-dialog${live ? ' live' : ''}`}
            role="dialog"
            aria-modal="true"
            onClick={(e) => e.stopPropagation()}
          >
            <h3>{live ? 'Confirm LIVE order' : 'Confirm paper order'}</h3>
            {live && <p className="apos-warn">This uses your real Alpaca money.</p>}
            <dl>
              <dt>Account</dt>
              <dd className={live ? 'down' : ''}>{live ? 'LIVE' : 'Paper'}</dd>
              <dt>Side</dt>
              <dd className={`apos-upper ${side === 'sell' ? 'down' : 'up'}`}>{side}</dd>
              <dt>Symbol</dt>
              <dd>{symbol}</dd>
              <dt>Qty</dt>
              <dd>{shares}</dd>
              <dt>Type</dt>
              <dd>{type === 'limit' ? `Limit ${dollars(limit)}` : 'Market'}</dd>
              {estimate > 0 && (
                <>
                  <dt>Est cost</dt>
                  <dd>{dollars(estimate)}</dd>
                </>
              )}
            </dl>
            <div className="apos-dialog-buttons">
              <button type="button" className="apos-cancel" onClick={() => setReview(false)}>
                Cancel
              </button>
              <button type="button" className={`apos-place${live ? ' live' : ''}`} disabled={placing} onClick={place}>
                {placing ? 'Placing…' : live ? 'Place LIVE order' : 'Place order'}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
