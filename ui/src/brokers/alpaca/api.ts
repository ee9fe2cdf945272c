// The Alpaca commands as the interface calls them: every panel, card and adapter goes
// through these wrappers instead of naming the commands itself. Outside the desktop shell
// the connection and status questions answer locally (nothing connected, paper mode); the
// rest fail, so no page served in a browser ever reaches an account.

import { insideShell, invoke } from '../../bridge/bridge';

export interface AlpacaStatus {
  paper_connected: boolean;
  live_connected: boolean;
  paper_mode: boolean;
}

export interface AlpacaAccount {
  equity: number;
  cash: number;
  buying_power: number;
  paper: boolean;
  [k: string]: unknown;
}

export interface AlpacaPosition {
  symbol: string;
  qty: number;
  side: string;
  avg_entry: number;
  current_price: number;
  unrealized_pl: number;
  unrealized_plpc: number;
  [k: string]: unknown;
}

export interface AlpacaOrder {
  id: string;
  symbol: string;
  side: string;
  qty: number;
  order_type: string;
  limit_price: number | null;
  stop_price?: number | null;
  status: string;
  [k: string]: unknown;
}

export interface AlpacaQuote {
  symbol?: string;
  last: number;
  change: number;
  change_pct: number;
  bid: number;
  ask: number;
  [k: string]: unknown;
}

export interface AlpacaOrderRequest {
  symbol: string;
  side: 'buy' | 'sell';
  qty: number;
  orderType: 'market' | 'limit';
  limitPrice: number | null;
  tif: 'day' | 'gtc';
}

const OUTSIDE_STATUS: AlpacaStatus = { paper_connected: false, live_connected: false, paper_mode: true };

export const alpaca = {
  connected: (): Promise<boolean> => (insideShell() ? invoke<boolean>('alpaca_connected') : Promise.resolve(false)),
  account: () => invoke<AlpacaAccount>('alpaca_account'),
  positions: () => invoke<AlpacaPosition[]>('alpaca_positions'),
  quote: (symbol: string) => invoke<AlpacaQuote>('alpaca_quote', { symbol }),
  status: (): Promise<AlpacaStatus> =>
    insideShell() ? invoke<AlpacaStatus>('alpaca_status') : Promise.resolve({ ...OUTSIDE_STATUS }),
  setMode: (paper: boolean) => invoke<unknown>('alpaca_set_mode', { paper }),
  placeOrder: (req: AlpacaOrderRequest) => invoke<AlpacaOrder>('alpaca_place_order', { ...req }),
  orders: () => invoke<AlpacaOrder[]>('alpaca_orders'),
  cancelOrder: (id: string) => invoke<unknown>('alpaca_cancel_order', { id }),
  closePosition: (symbol: string) => invoke<unknown>('alpaca_close_position', { symbol }),
};

/** The text of a failed call: the backend's error string, or the thrown error's message. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
