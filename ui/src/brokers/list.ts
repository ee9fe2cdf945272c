// The brokerages the interface knows, in the order the picker shows them: the tile's short
// mark and colour, whether the program connects to it ("live") or it is announced ("soon"),
// and the tile's subtitle texts.

export interface BrokerInfo {
  id: string;
  name: string;
  mono: string;
  color: string;
  status: 'live' | 'soon';
  kind: string;
  note?: string;
  featured?: boolean;
}

const soon = (id: string, name: string, mono: string, color: string, kind: string): BrokerInfo => ({
  id,
  name,
  mono,
  color,
  status: 'soon',
  kind,
});

export const BROKERS: readonly BrokerInfo[] = Object.freeze([
  {
    id: 'paper',
    name: 'Paper Trading',
    mono: 'P',
    color: '#3a6fd0',
    status: 'live',
    kind: 'Simulator',
    note: 'Free simulator · built in',
    featured: true,
  },
  {
    id: 'rithmic',
    name: 'Rithmic',
    mono: 'R',
    color: '#3fa34d',
    status: 'live',
    kind: 'Futures · prop accounts',
    note: 'Charts, depth and execution',
  },
  soon('tradovate', 'Tradovate', 'Tv', '#1763c6', 'Futures'),
  soon('amp', 'AMP Futures', 'A', '#14a0e0', 'Futures'),
  soon('ibkr', 'Interactive Brokers', 'IB', '#d23b30', 'Stocks · futures · options'),
  soon('ninjatrader', 'NinjaTrader', 'NT', '#b83227', 'Futures'),
  soon('tradestation', 'TradeStation', 'TS', '#2e6bd6', 'Stocks · futures'),
  soon('optimus', 'Optimus Futures', 'OF', '#5b6cf0', 'Futures'),
  soon('ironbeam', 'Ironbeam', 'Ir', '#3a8a3a', 'Futures'),
  {
    id: 'tastytrade',
    name: 'tastytrade',
    mono: 'tt',
    color: '#e0483a',
    status: 'live',
    kind: 'Stocks · futures · options',
    note: 'Log in with tastytrade',
  },
  {
    id: 'alpaca',
    name: 'Alpaca',
    mono: 'Al',
    color: '#f2b417',
    status: 'live',
    kind: 'Stocks · crypto (API)',
    note: 'Connect your API keys',
  },
  soon('oanda', 'OANDA', 'O', '#2a3a66', 'Forex · CFD'),
  soon('forex', 'FOREX.com', 'Fx', '#1f9d55', 'Forex'),
  {
    id: 'coinbase',
    name: 'Coinbase',
    mono: 'C',
    color: '#1a59e0',
    status: 'live',
    kind: 'Crypto (US spot)',
    note: 'Log in with Coinbase',
  },
  {
    id: 'kraken',
    name: 'Kraken',
    mono: 'K',
    color: '#5841d8',
    status: 'live',
    kind: 'Crypto perps (API)',
    note: 'Connect your Futures API keys',
  },
  soon('tradier', 'Tradier', 'Td', '#5b6770', 'Stocks · options (API)'),
  soon('webull', 'Webull', 'W', '#2b6bd8', 'Stocks · options'),
]);

const BY_ID = new Map(BROKERS.map((b) => [b.id, b]));

export const brokerInfo = (id: string): BrokerInfo | undefined => BY_ID.get(id);

/** The broker's display name, or the id itself for one not in the list. */
export const brokerName = (id: string): string => BY_ID.get(id)?.name ?? id;

/** Brokers whose "name kind", lower-cased, contains the trimmed, lower-cased query; all for a blank one. */
export function searchBrokers(query: string): BrokerInfo[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...BROKERS];
  return BROKERS.filter((b) => `${b.name} ${b.kind}`.toLowerCase().includes(q));
}
