// The options page's one-leg ticket: contracts, order type and limit, what the order may
// cost or pay, and the send button, or the switch to tastytrade while another broker is
// active (orders would go to tastytrade while the header names another account).
import type { RefObject } from 'react';
import { HELD_TEXT } from '../../trading/unsure';
import { contractsOf, exposureLine, limitValue, shortSymbol } from './options';

const PRICE_MESSAGE = 'Price must be a plain number like 1.05 (dot decimal, up to 2 places).';

export interface Ticket {
  occ: string;
  streamer: string;
  side: 'buy' | 'sell';
}

export type OrderType = 'limit' | 'market';

export function OptionTicket({
  ticket,
  boxRef,
  contracts,
  setContracts,
  orderType,
  setOrderType,
  limitText,
  setLimitText,
  sending,
  held,
  activeBroker,
  send,
  close,
  switchBroker,
}: {
  ticket: Ticket;
  boxRef: RefObject<HTMLDivElement | null>;
  contracts: number;
  setContracts: (n: number) => void;
  orderType: OrderType;
  setOrderType: (t: OrderType) => void;
  limitText: string;
  setLimitText: (text: string) => void;
  sending: boolean;
  /** An earlier order's fate is unknown: sending waits until it is known. */
  held: boolean;
  activeBroker: string;
  send: () => void;
  close: () => void;
  switchBroker: () => void;
}) {
  const limit = limitValue(limitText);
  const limitBad = orderType === 'limit' && limit === null;
  return (
    <div className="opt-ticket" ref={boxRef}>
      <div className="opt-ticket-head">
        <strong>{ticket.side === 'buy' ? 'Buy' : 'Sell'}</strong> <span>{shortSymbol(ticket.occ)}</span>
        <button type="button" aria-label="Close ticket" onClick={close}>
          x
        </button>
      </div>
      <label>
        Contracts
        <input type="number" min={1} value={contracts} onChange={(e) => setContracts(contractsOf(e.target.value))} />
      </label>
      <label>
        Type
        <select value={orderType} onChange={(e) => setOrderType(e.target.value as OrderType)}>
          <option value="limit">Limit</option>
          <option value="market">Market</option>
        </select>
      </label>
      {orderType === 'limit' && (
        <label>
          Limit
          <input type="text" inputMode="decimal" value={limitText} onChange={(e) => setLimitText(e.target.value)} />
        </label>
      )}
      {orderType === 'limit' && limitText.trim() !== '' && limit === null && (
        <p className="opt-note fail">{PRICE_MESSAGE}</p>
      )}
      <p className="opt-exposure">{exposureLine(ticket.side, contracts)}</p>
      {activeBroker === 'tastytrade' ? (
        <>
          <button type="button" className="opt-primary" disabled={sending || limitBad || held} onClick={send}>
            {sending ? 'Sending...' : `Send ${ticket.side} order`}
          </button>
          {held && <p className="opt-note fail">{HELD_TEXT}</p>}
        </>
      ) : (
        <div className="opt-switch">
          <p>
            {`Your active broker is ${activeBroker}. Options orders route to your live tastytrade account, so switch first -- the header pill must never say one account while orders go to another.`}
          </p>
          <button type="button" onClick={switchBroker}>
            Switch to tastytrade
          </button>
        </div>
      )}
    </div>
  );
}
