// The two headline lists of the main view: the sweep's events for the watchlist, polled
// every minute, and the charted stock's company headlines, polled every five minutes.
// Polls are not serialised: whichever call answers last sets the list.
import { useEffect, useMemo, useState } from 'react';
import { insideShell } from '../bridge/bridge';
import { findInstrument, type Instrument } from '../market/instruments';
import { fetchCompanyNews, loadEvents, type UniverseEntry } from './loaders';
import type { MarketEvent } from './types';

export const EVENTS_POLL_MS = 60_000;
export const COMPANY_POLL_MS = 300_000;

const NONE: MarketEvent[] = [];

export interface NewsFeeds {
  /** The sweep's list. */
  events: MarketEvent[];
  /** The charted stock's headlines. */
  found: MarketEvent[];
  /** Found headlines first, then the sweep's: what chart cells and the Desk receive. */
  combined: MarketEvent[];
}

/** The watchlist, resolved in its order; symbols that do not resolve are left out. */
export function universeOf(watchSymbols: readonly string[]): UniverseEntry[] {
  const out: UniverseEntry[] = [];
  for (const s of watchSymbols) {
    const i = findInstrument(s);
    if (i) out.push({ symbol: i.symbol, name: i.name });
  }
  return out;
}

export function useNewsFeeds(watchSymbols: readonly string[], charted: Instrument): NewsFeeds {
  const [events, setEvents] = useState<MarketEvent[]>(NONE);
  const [found, setFound] = useState<MarketEvent[]>(NONE);

  const universe = useMemo(() => universeOf(watchSymbols), [watchSymbols]);
  const universeKey = JSON.stringify(universe);
  useEffect(() => {
    let live = true;
    const list = JSON.parse(universeKey) as UniverseEntry[];
    const poll = () => {
      void loadEvents(list).then((r) => {
        if (live) setEvents(r);
      });
    };
    poll();
    const timer = setInterval(poll, EVENTS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [universeKey]);

  const { dbSymbol, name, symbol } = charted;
  useEffect(() => {
    setFound(NONE);
    if (!insideShell() || !dbSymbol.startsWith('stock:')) return;
    let live = true;
    const poll = () => {
      void fetchCompanyNews(name || symbol, symbol).then((r) => {
        if (live) setFound(r);
      });
    };
    poll();
    const timer = setInterval(poll, COMPANY_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [dbSymbol, name, symbol]);

  const combined = useMemo(() => (found.length ? [...found, ...events] : events), [found, events]);
  return { events, found, combined };
}
