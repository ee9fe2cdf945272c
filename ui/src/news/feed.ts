// The news panel's model: which events a tab, the focus switch, the found headlines and a
// category chip leave on screen, and the Signal Layer's counts. Pure; the panel draws it.
import { isRelevantEvent } from './relevance';
import type { MarketEvent } from './types';

export type NewsTab = 'all' | 'mine' | 'signals';

export const CATEGORY_CHIPS: ReadonlyArray<[string, string]> = [
  ['energy', 'Energy'],
  ['macro', 'Macro'],
  ['monetary', 'Rates'],
  ['metals', 'Metals'],
  ['markets', 'Markets'],
  ['crypto', 'Crypto'],
  ['geopolitics', 'Geo'],
  ['supply', 'Supply'],
  ['weather', 'Weather'],
];

export interface WatchInstrument {
  symbol: string;
  name: string;
}

function nameWords(name: string): string[] {
  return name
    .toLowerCase()
    .replace(/\([^)]*\)/g, ' ')
    .split(/[^a-z]+/)
    .filter((w) => w.length >= 4);
}

function containsWord(text: string, word: string): boolean {
  let from = 0;
  for (;;) {
    const i = text.indexOf(word, from);
    if (i < 0) return false;
    const before = i === 0 ? '' : text[i - 1];
    const after = text[i + word.length] ?? '';
    if (!/\w/.test(before) && !/\w/.test(after)) return true;
    from = i + 1;
  }
}

/** Whether an event concerns one of the watched instruments. */
export function matchesWatchlist(event: MarketEvent, watch: readonly WatchInstrument[]): boolean {
  const symbols = new Set(watch.map((w) => w.symbol));
  const keys =
    Array.isArray(event.tags) && event.tags.length > 0 ? event.tags : event.instrument ? [event.instrument] : [];
  if (keys.some((k) => typeof k === 'string' && symbols.has(k))) return true;
  const title = (event.title ?? '').toLowerCase();
  return watch.some((w) => nameWords(w.name).some((word) => containsWord(title, word)));
}

export interface PanelInput {
  events: readonly MarketEvent[];
  found: readonly MarketEvent[];
  watch: readonly WatchInstrument[];
  subject: string | null;
  dbSymbol: string;
  tab: NewsTab;
  category: string;
  focus: boolean;
}

export interface PanelView {
  /** Known categories present, in chip order. */
  chips: string[];
  /** The category that applies: the chosen one while it is a chip, else "all". */
  applied: string;
  /** The feed's events, newest first. */
  feed: MarketEvent[];
}

export function panelView(p: PanelInput): PanelView {
  let list: MarketEvent[] = p.tab === 'mine' ? p.events.filter((e) => matchesWatchlist(e, p.watch)) : [...p.events];
  if (p.focus && p.dbSymbol && p.tab === 'all')
    list = list.filter((e) => isRelevantEvent(e, p.dbSymbol, p.subject ?? undefined));
  if (p.found.length > 0) {
    const titles = new Set(p.found.map((f) => (f.title ?? '').toLowerCase()));
    list = [...p.found, ...list.filter((e) => !titles.has((e.title ?? '').toLowerCase()))];
  }
  const present = new Set(list.map((e) => e.category));
  const chips = CATEGORY_CHIPS.map(([c]) => c).filter((c) => present.has(c));
  const applied = p.category !== 'all' && chips.includes(p.category) ? p.category : 'all';
  const filtered = applied === 'all' ? list : list.filter((e) => e.category === applied);
  // Array.prototype.sort is stable: equal times keep their order, found headlines first.
  const feed = filtered.sort((a, b) => b.time - a.time);
  return { chips, applied, feed };
}

/** The empty feed's text. */
export function emptyText(tab: NewsTab, subject: string | null): string {
  if (subject) return `No recent headlines for ${subject}.`;
  if (tab === 'mine') return 'No recent news on your watchlist symbols.';
  return 'No updates yet.';
}

export interface SignalRow {
  category: string;
  count: number;
  /** Percent of the largest count. */
  width: number;
}

/** Counts by category, largest first; ties in order of first appearance. */
export function signalRows(events: readonly MarketEvent[]): SignalRow[] {
  const counts = new Map<string, number>();
  for (const e of events) counts.set(e.category, (counts.get(e.category) ?? 0) + 1);
  const rows = [...counts.entries()].map(([category, count]) => ({ category, count }));
  rows.sort((a, b) => b.count - a.count);
  const max = rows.length ? rows[0].count : 1;
  return rows.map((r) => ({ ...r, width: (r.count / max) * 100 }));
}

/** The newest six events. */
export function activeAlerts(events: readonly MarketEvent[]): MarketEvent[] {
  return [...events].sort((a, b) => b.time - a.time).slice(0, 6);
}
