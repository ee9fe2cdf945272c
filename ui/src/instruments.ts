// The instruments the interface offers and how a typed symbol becomes one. Pure data and
// lookups only: the live-source choice and the bar loaders live elsewhere.

export type QuantityUnit = 'contract' | 'share' | 'lot' | 'coin';

export interface Instrument {
  symbol: string;
  name: string;
  /** Form sent to the backend: "ES.v.0" for futures, else "stock:", "fx:", "kraken:", "tt:" + symbol. */
  dbSymbol: string;
  group: string;
  /** Price increment. */
  tick: number;
  /** Currency value of one point of price for one unit. */
  pv: number;
  unit?: 'contract' | 'share' | 'lot';
  /** Quantity increment; whole units when absent. */
  step?: number;
}

export type AssetClass = 'equity' | 'crypto' | 'fx' | 'futures';

type Row = [string, string, string, string, number, number, Instrument['unit']?, number?];

const fut = (symbol: string, name: string, group: string, tick: number, pv: number): Row => [
  symbol,
  name,
  `${symbol}.v.0`,
  group,
  tick,
  pv,
];

const ROWS: Row[] = [
  fut('ES', 'E-mini S&P 500', 'Index', 0.25, 50),
  fut('MES', 'Micro E-mini S&P 500', 'Index', 0.25, 5),
  fut('NQ', 'E-mini Nasdaq 100', 'Index', 0.25, 20),
  fut('MNQ', 'Micro E-mini Nasdaq', 'Index', 0.25, 2),
  fut('YM', 'E-mini Dow', 'Index', 1, 5),
  fut('RTY', 'E-mini Russell 2000', 'Index', 0.1, 50),
  fut('CL', 'Crude Oil (WTI)', 'Energy', 0.01, 1000),
  fut('MCL', 'Micro Crude Oil', 'Energy', 0.01, 100),
  fut('BZ', 'Brent Crude', 'Energy', 0.01, 1000),
  fut('NG', 'Natural Gas', 'Energy', 0.001, 10000),
  fut('RB', 'RBOB Gasoline', 'Energy', 0.0001, 42000),
  fut('HO', 'Heating Oil', 'Energy', 0.0001, 42000),
  fut('GC', 'Gold', 'Metal', 0.1, 100),
  fut('MGC', 'Micro Gold', 'Metal', 0.1, 10),
  fut('SI', 'Silver', 'Metal', 0.005, 5000),
  fut('HG', 'Copper', 'Metal', 0.0005, 25000),
  fut('PL', 'Platinum', 'Metal', 0.1, 50),
  fut('ZN', '10-Year T-Note', 'Rate', 0.015625, 1000),
  fut('ZB', '30-Year T-Bond', 'Rate', 0.03125, 1000),
  fut('ZF', '5-Year T-Note', 'Rate', 0.0078125, 1000),
  fut('ZT', '2-Year T-Note', 'Rate', 0.0078125, 2000),
  fut('SR3', '3-Month SOFR', 'Rate', 0.005, 2500),
  fut('DX', 'US Dollar Index', 'FX', 0.005, 1000),
  fut('6E', 'Euro FX', 'FX', 0.00005, 125000),
  fut('6J', 'Japanese Yen', 'FX', 0.0000005, 12500000),
  fut('6B', 'British Pound', 'FX', 0.0001, 62500),
  fut('6A', 'Australian Dollar', 'FX', 0.0001, 100000),
  fut('6C', 'Canadian Dollar', 'FX', 0.0001, 100000),
  fut('ZC', 'Corn', 'Agriculture', 0.25, 50),
  fut('ZS', 'Soybeans', 'Agriculture', 0.25, 50),
  fut('ZW', 'Wheat', 'Agriculture', 0.25, 50),
  fut('BTC', 'Bitcoin Futures', 'Crypto', 5, 5),
  fut('MBT', 'Micro Bitcoin', 'Crypto', 1, 0.1),
  fut('ETH', 'Ether Futures', 'Crypto', 0.5, 50),
  ['PF_XBTUSD', 'Bitcoin Perp', 'kraken:PF_XBTUSD', 'Perps', 1, 1, 'contract', 0.0001],
  ['PF_ETHUSD', 'Ether Perp', 'kraken:PF_ETHUSD', 'Perps', 0.1, 1, 'contract', 0.001],
  ['PF_SOLUSD', 'Solana Perp', 'kraken:PF_SOLUSD', 'Perps', 0.01, 1, 'contract', 0.1],
  ['PF_XRPUSD', 'XRP Perp', 'kraken:PF_XRPUSD', 'Perps', 0.0001, 1, 'contract', 1],
  ['AAPL', 'Apple', 'stock:AAPL', 'Stock', 0.01, 1, 'share'],
  ['NVDA', 'NVIDIA', 'stock:NVDA', 'Stock', 0.01, 1, 'share'],
  ['MSFT', 'Microsoft', 'stock:MSFT', 'Stock', 0.01, 1, 'share'],
  ['TSLA', 'Tesla', 'stock:TSLA', 'Stock', 0.01, 1, 'share'],
  ['AMZN', 'Amazon', 'stock:AMZN', 'Stock', 0.01, 1, 'share'],
  ['SPY', 'S&P 500 ETF', 'stock:SPY', 'Stock', 0.01, 1, 'share'],
  ['QQQ', 'Nasdaq 100 ETF', 'stock:QQQ', 'Stock', 0.01, 1, 'share'],
  ['EURUSD', 'Euro / US Dollar', 'fx:EURUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['GBPUSD', 'Pound / US Dollar', 'fx:GBPUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['USDJPY', 'US Dollar / Yen', 'fx:USDJPY', 'Spot FX', 0.001, 100000, 'lot', 0.01],
  ['AUDUSD', 'Aussie / US Dollar', 'fx:AUDUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['USDCAD', 'US Dollar / Loonie', 'fx:USDCAD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
];

export const INSTRUMENTS: readonly Instrument[] = Object.freeze(
  ROWS.map(([symbol, name, dbSymbol, group, tick, pv, unit, step]) => {
    const inst: Instrument = { symbol, name, dbSymbol, group, tick, pv };
    if (unit !== undefined) inst.unit = unit;
    if (step !== undefined) inst.step = step;
    return Object.freeze(inst);
  }),
);

const BY_SYMBOL = new Map(INSTRUMENTS.map((i) => [i.symbol, i] as const));

/** Crude oil: shown wherever nothing else is chosen. */
export const DEFAULT_INSTRUMENT: Instrument = BY_SYMBOL.get('CL') as Instrument;

// Broker-added instruments (tastytrade crypto), searched after the catalogue.
let extraInstruments: Instrument[] = [];

export function setExtraInstruments(list: readonly Instrument[]): void {
  extraInstruments = [...list];
}

export function getExtraInstruments(): readonly Instrument[] {
  return extraInstruments;
}

export function stockInstrument(ticker: string): Instrument {
  const s = ticker.trim().toUpperCase();
  return { symbol: s, name: s, dbSymbol: `stock:${s}`, group: 'Stock', tick: 0.01, pv: 1, unit: 'share' };
}

/** The instrument for a typed symbol, or undefined. Never throws. */
export function findInstrument(text: string): Instrument | undefined {
  if (typeof text !== 'string') return undefined;
  const s = text.toUpperCase();
  const hit = BY_SYMBOL.get(s);
  if (hit) return hit;
  const extra = extraInstruments.find((i) => i.symbol.toUpperCase() === s);
  if (extra) return extra;
  if (/^[A-Z]{1,5}$/.test(s)) return stockInstrument(s);
  return undefined;
}

/** Text before the first ":" (the whole text when there is none). */
export function symbolPrefix(symbol: string): string {
  const i = symbol.indexOf(':');
  return i < 0 ? symbol : symbol.slice(0, i);
}

export function assetClass(dbSymbol: string): AssetClass {
  if (!dbSymbol.includes(':')) return 'futures';
  const p = symbolPrefix(dbSymbol);
  if (p === 'stock') return 'equity';
  if (p === 'crypto' || p === 'kraken' || p === 'tt') return 'crypto';
  if (p === 'fx') return 'fx';
  return 'futures';
}

/** Quantity unit of a symbol: coins for crypto, else the instrument's unit, else contracts. */
export function quantityUnit(symbol: string): QuantityUnit {
  const inst = findInstrument(symbol);
  if (!inst) return 'contract';
  if (assetClass(inst.dbSymbol) === 'crypto') return 'coin';
  return inst.unit ?? 'contract';
}

/** Currency value of one point of the symbol; 1 when it is unknown. */
export function pointValue(symbol: string): number {
  const pv = findInstrument(symbol)?.pv;
  return typeof pv === 'number' && Number.isFinite(pv) ? pv : 1;
}
