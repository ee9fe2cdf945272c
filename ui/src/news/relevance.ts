// Which events concern the instrument on screen: the tag-shape test that drops tags the
// interface cannot use, a colour per event category, and the relevance test of one event
// against one instrument. Pure functions and tables; nothing here calls the backend.
import type { MarketEvent } from './types';

export const CATEGORY_COLORS: Readonly<Record<string, string>> = Object.freeze({
  energy: '#f0b429',
  geopolitics: '#ef5350',
  monetary: '#42a5f5',
  supply: '#ab47bc',
  macro: '#26a69a',
  markets: '#5c6bc0',
  metals: '#ffa726',
  crypto: '#66bb6a',
  weather: '#4dd0e1',
});

/** The colour of a category, or undefined for one without. */
export function categoryColor(category: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(CATEGORY_COLORS, category) ? CATEGORY_COLORS[category] : undefined;
}

type InstrumentClass = 'indices' | 'metals' | 'energy' | 'rates' | 'fx' | 'ags' | 'crypto' | 'stock';

interface ClassRow {
  cls: InstrumentClass;
  roots: readonly string[];
  categories: readonly string[];
  themes: readonly string[];
}

// In table order: the first class whose roots hold a root wins.
const CLASSES: readonly ClassRow[] = [
  {
    cls: 'indices',
    roots: ['ES', 'MES', 'NQ', 'MNQ', 'YM', 'MYM', 'RTY', 'M2K', 'NKD'],
    categories: ['macro', 'monetary', 'markets', 'geopolitics'],
    themes: ['geopolitics', 'tariffs'],
  },
  {
    cls: 'metals',
    roots: ['GC', 'MGC', 'SI', 'SIL', 'HG', 'MHG', 'PL', 'PA'],
    categories: ['metals', 'monetary', 'geopolitics'],
    themes: ['metals', 'geopolitics'],
  },
  {
    cls: 'energy',
    roots: ['CL', 'MCL', 'NG', 'MNG', 'RB', 'HO', 'BZ', 'QM'],
    categories: ['energy', 'supply', 'geopolitics'],
    themes: ['oil-supply', 'natgas', 'geopolitics'],
  },
  { cls: 'rates', roots: ['ZN', 'ZB', 'ZF', 'ZT', 'UB', 'TN', 'SR3'], categories: ['monetary', 'macro'], themes: [] },
  {
    cls: 'fx',
    roots: ['6E', '6J', '6B', '6A', '6C', '6S', '6N', 'M6E', 'M6A', 'M6B', 'E7', 'J7'],
    categories: ['monetary', 'macro', 'geopolitics'],
    themes: ['geopolitics', 'tariffs'],
  },
  {
    cls: 'ags',
    roots: ['ZC', 'ZS', 'ZW', 'ZL', 'ZM', 'HE', 'LE', 'GF'],
    categories: ['supply', 'weather', 'geopolitics'],
    themes: ['agriculture', 'tariffs', 'geopolitics'],
  },
  { cls: 'crypto', roots: [], categories: ['crypto', 'markets'], themes: ['crypto'] },
  { cls: 'stock', roots: [], categories: ['monetary', 'macro'], themes: [] },
];
const CLASS_BY_NAME = new Map(CLASSES.map((c) => [c.cls, c]));
const NO_CLASS_CATEGORIES = ['macro', 'monetary'];

const BASE_THEMES = ['macro', 'fed-policy', 'inflation'];

const STOCK_THEME_ROWS: ReadonlyArray<[string[], string[]]> = [
  [
    ['NVDA', 'MU'],
    ['semiconductors', 'ai-datacenter', 'export-controls', 'china'],
  ],
  [['AMD'], ['semiconductors', 'ai-datacenter', 'export-controls']],
  [
    ['INTC', 'ASML'],
    ['semiconductors', 'export-controls', 'supply-chain'],
  ],
  [['TSM'], ['semiconductors', 'export-controls', 'china', 'supply-chain']],
  [
    ['AVGO', 'ARM', 'SMCI'],
    ['semiconductors', 'ai-datacenter'],
  ],
  [['QCOM'], ['semiconductors', 'china']],
  [
    ['AMAT', 'LRCX'],
    ['semiconductors', 'export-controls'],
  ],
  [['AAPL'], ['china', 'supply-chain', 'retail-consumer', 'semiconductors']],
  [
    ['MSFT', 'GOOGL', 'GOOG', 'META', 'ORCL'],
    ['software', 'ai-datacenter'],
  ],
  [['AMZN'], ['retail-consumer', 'ai-datacenter', 'software']],
  [['CRM'], ['software']],
  [['PLTR'], ['software', 'aerospace-defense']],
  [['TSLA'], ['autos', 'china', 'semiconductors']],
  [
    ['F', 'GM'],
    ['autos', 'tariffs', 'supply-chain'],
  ],
  [['RIVN'], ['autos', 'supply-chain']],
  [
    ['JPM', 'BAC', 'GS', 'MS', 'C', 'WFC'],
    ['banks', 'fed-policy'],
  ],
  [
    ['XOM', 'CVX', 'COP', 'OXY', 'SLB'],
    ['energy-majors', 'oil-supply'],
  ],
  [['JNJ', 'PFE', 'MRK', 'LLY', 'UNH', 'ABBV'], ['healthcare']],
  [['BA'], ['aerospace-defense', 'supply-chain']],
  [
    ['LMT', 'RTX', 'NOC', 'GD'],
    ['aerospace-defense', 'geopolitics'],
  ],
  [
    ['WMT', 'TGT'],
    ['retail-consumer', 'tariffs'],
  ],
  [['COST', 'HD'], ['retail-consumer']],
  [['NKE'], ['retail-consumer', 'china', 'tariffs']],
  [['COIN', 'MSTR', 'MARA', 'RIOT'], ['crypto']],
  [['NEM'], ['metals']],
  [['FCX'], ['metals', 'china']],
];
const STOCK_THEMES = new Map<string, readonly string[]>();
for (const [tickers, themes] of STOCK_THEME_ROWS) for (const t of tickers) STOCK_THEMES.set(t, themes);

const GENERIC_COMPANY_WORDS = new Set(
  'GOLD SILVER COPPER OIL GAS ENERGY TARGET GAP BANK GENERAL AMERICAN AMERICA UNITED NATIONAL GLOBAL FIRST MICRO ADVANCED DATA CLOUD POWER WATER AIR REAL CORE NEXT OPEN PRIME PUBLIC FEDERAL'.split(
    ' ',
  ),
);

const INSTRUMENT_CLASSES = new Map<string, InstrumentClass>([
  ['CL', 'energy'],
  ['NG', 'energy'],
  ['GC', 'metals'],
  ['SI', 'metals'],
  ['ES', 'indices'],
  ['NQ', 'indices'],
  ['ZN', 'rates'],
  ['ZB', 'rates'],
  ['BTC', 'crypto'],
]);

const COMPANY_NEWS_SOURCE = 'Company news';

// ---- tag shape ---------------------------------------------------------------------------

const PREFIXED_TAG = /^[a-z]+:[a-z0-9-]+$/;
const THEME_TAG = /^[a-z][a-z0-9-]*$/;
const TICKER_TAG = /^(?=.*[A-Z])[A-Z0-9.]{1,6}$/;

export function isUsableTag(v: unknown): boolean {
  if (typeof v !== 'string' || v.length < 1 || v.length > 32) return false;
  if (v.includes(':')) return PREFIXED_TAG.test(v);
  if (v === v.toLowerCase()) return THEME_TAG.test(v);
  return TICKER_TAG.test(v);
}

export function dropUnusableTags<E extends { tags?: unknown }>(
  events: readonly E[],
): { events: E[]; dropped: string[] } {
  const dropped: string[] = [];
  const seen = new Set<string>();
  const out = events.map((e) => {
    if (!Array.isArray(e.tags) || e.tags.every(isUsableTag)) return e;
    for (const t of e.tags) {
      if (isUsableTag(t)) continue;
      const s = String(t);
      if (!seen.has(s)) {
        seen.add(s);
        dropped.push(s);
      }
    }
    return { ...e, tags: e.tags.filter(isUsableTag) };
  });
  return { events: out, dropped };
}

// ---- instrument class and tags -------------------------------------------------------------

export function instrumentClass(symbol: string | null | undefined): InstrumentClass | undefined {
  if (!symbol) return undefined;
  const i = symbol.indexOf(':');
  const head = i < 0 ? symbol : symbol.slice(0, i);
  if (head === 'stock') return 'stock';
  if (head === 'crypto' || head === 'kraken') return 'crypto';
  const root = symbol.split('.')[0].toUpperCase();
  return CLASSES.find((c) => c.roots.includes(root))?.cls;
}

export function symbolRoot(symbol: string): string {
  const i = symbol.indexOf(':');
  const rest = i < 0 ? symbol : symbol.slice(i + 1);
  return rest.split('.')[0].toUpperCase();
}

function firstWord(name: string | null | undefined): string {
  if (!name) return '';
  return name.toUpperCase().split(/[^A-Z0-9]+/)[0] ?? '';
}

export function relevanceTags(symbol: string, name?: string | null): Set<string> {
  const tags = new Set(BASE_THEMES);
  const root = symbolRoot(symbol);
  if (root) tags.add(root);
  const word = firstWord(name);
  if (word.length >= 3 && !GENERIC_COMPANY_WORDS.has(word)) tags.add(word);
  for (const t of STOCK_THEMES.get(root) ?? []) tags.add(t);
  const cls = instrumentClass(symbol);
  if (cls) {
    const row = CLASS_BY_NAME.get(cls) as ClassRow;
    for (const t of row.themes) tags.add(t);
    for (const r of row.roots) tags.add(r);
  }
  return tags;
}

export function isRelevantEvent(
  event: Pick<MarketEvent, 'source' | 'instrument' | 'tags' | 'category'>,
  symbol: string,
  name?: string | null,
): boolean {
  if (event.source === COMPANY_NEWS_SOURCE) {
    if (!event.instrument) return false;
    const inst = event.instrument.toUpperCase();
    const parts = symbol.split(':');
    const second = (parts.length > 1 ? parts[1] : symbol).toUpperCase();
    if (inst === second) return true;
    if (!name) return false;
    return inst === name.toUpperCase() || inst === firstWord(name);
  }
  if (Array.isArray(event.tags) && event.tags.length > 0) {
    const wanted = relevanceTags(symbol, name);
    return event.tags.some((t) => typeof t === 'string' && wanted.has(t));
  }
  const cls = instrumentClass(symbol);
  if (event.instrument) {
    if (event.instrument === 'macro') return true;
    const ic = INSTRUMENT_CLASSES.get(event.instrument.toUpperCase());
    if (ic !== undefined && ic === cls) return true;
  }
  const categories = cls ? (CLASS_BY_NAME.get(cls) as ClassRow).categories : NO_CLASS_CATEGORIES;
  return categories.includes(event.category);
}
