// The order ticket for the charted stock, with its review overlay. A live order is confirmed
// here and again by the backend's own dialog. The overlay shows the mode the backend is in
// when it opens, and the placed line the mode the order's answer names, never a mode the
// panel read earlier.

import { useEffect, useRef, useState } from 'react';
import { alpaca, failureText } from '../../brokers/alpaca/api';
import { dollars } from '../../trading/money';
import { HELD_TEXT, useSendHold } from '../../trading/unsure';
import { canReview, estimateOf, limitOf, placedText, sharesOf, type TicketSide, type TicketType } from './ticket';

export interface OrderTicketProps {
  symbol: string;
  tradable: boolean;
  /** The panel's last reading of the mode, used only while a fresh one is not to be had. */
  live: boolean;
  /** When the working orders now shown were asked for (Date.now()); 0 before the first read. */
  ordersAskedAt: number;
  onPlaced: () => void;
}

interface Result {
  ok: boolean;
  unknown?: boolean;
  text: string;
}

export default function OrderTicket({ symbol, tradable, live, ordersAskedAt, onPlaced }: OrderTicketProps) {
  const [side, setSide] = useState<TicketSide>('buy');
  const [qtyText, setQtyText] = useState('1');
  const [type, setType] = useState<TicketType>('market');
  const [limitText, setLimitText] = useState('');
  const [last, setLast] = useState<number | null>(null);
  const [review, setReview] = useState(false);
  const [placing, setPlacing] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const [reviewLive, setReviewLive] = useState(live);
  const inFlight = useRef(false);
  const alive = useRef(true);
  const hold = useSendHold();
  const { seen } = hold;

  // Working orders read after a send of unknown fate are before the trader: it may go again.
  useEffect(() => {
    if (ordersAskedAt > 0) seen(ordersAskedAt);
  }, [ordersAskedAt, seen]);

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
  const reviewable = canReview(shares, type, limit, placing) && !hold.held;

  async function openReview() {
    setResult(null);
    let mode = live;
    try {
      mode = (await alpaca.status()).paper_mode === false;
    } catch {
      // without a fresh reading the panel's own stands; the backend asks again for a live order
    }
    if (!alive.current) return;
    setReviewLive(mode);
    setReview(true);
  }

  async function place() {
    if (inFlight.current || shares === 0 || hold.held) return;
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
      setResult({ ok: true, text: placedText(o, typeof o.live === 'boolean' ? o.live : reviewLive) });
      setReview(false);
      onPlaced();
    } catch (e) {
      if (!alive.current) return;
      const unknown = hold.settle(e);
      setResult({ ok: false, unknown, text: failureText(e) });
      // A refusal keeps the review open to be corrected. An order that may be working closes
      // it: the overlay hid the working orders, and the refresh that releases the hold would
      // turn its Place button back on under the pointer that had just pressed it.
      if (unknown) setReview(false);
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
      <button type="button" className={`apos-review ${side}`} disabled={!reviewable} onClick={() => void openReview()}>
        Review {side} {shares > 0 ? shares : ''} {symbol}
      </button>
      {result &&
        (result.ok ? (
          <div className="apos-result ok">{result.text}</div>
        ) : (
          <div className="apos-result bad">
            <b>{result.unknown ? 'Order state unknown.' : 'Order rejected.'}</b> {result.text}
          </div>
        ))}
      {hold.held && <div className="apos-result bad">{HELD_TEXT}</div>}
      {review && (
        <div className="apos-overlay" onClick={() => setReview(false)}>
          <div
            className={`apos-dialog${reviewLive ? ' live' : ''}`}
            role="dialog"
            aria-modal="true"
            onClick={(e) => e.stopPropagation()}
          >
            <h3>{reviewLive ? 'Confirm LIVE order' : 'Confirm paper order'}</h3>
            {reviewLive && <p className="apos-warn">This uses your real Alpaca money.</p>}
            <dl>
              <dt>Account</dt>
              <dd className={reviewLive ? 'down' : ''}>{reviewLive ? 'LIVE' : 'Paper'}</dd>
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
              <button
                type="button"
                className={`apos-place${reviewLive ? ' live' : ''}`}
                disabled={placing || hold.held}
                onClick={place}
              >
                {placing ? 'Placing…' : reviewLive ? 'Place LIVE order' : 'Place order'}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
