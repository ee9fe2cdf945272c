// The main window's workspace state: the chart grid and its focused instrument, the order
// quantity memory, the watch list and what it keeps live, the order book of the focused
// instrument, and the reactions to broker changes. The shell draws; this keeps it fresh.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { insideShell, invoke } from '../bridge/bridge';
import { keepCorrupt, readText, writeText } from '../kit/persist';
import { followBook } from '../market/bookFeeds';
import { createBookStore } from './bookStore';
import { findInstrument, type Instrument } from '../market/instruments';
import { lastPrices } from '../market/lastPrice';
import { resubscribeAll, setTrackedSymbols, setWatchlist } from '../market/livefeed';
import { prefetchHistory } from '../market/marketData';
import {
  ACTIVE_KEY,
  GRID_KEY,
  ORDER_SIZE_KEY,
  focusedInstrument,
  gridJson,
  loadGrid,
  orderSizesJson,
  pickArrangement,
  quantityFor,
  readOrderSizes,
  setSymbol,
  shouldRemember,
  type GridState,
} from '../panels/ChartGrid/grid';
import {
  WATCHLIST_KEY,
  addSymbol,
  readWatchlist,
  removeWatched,
  setOrder,
  toggleSymbol,
} from '../panels/Watchlist/watchlist';
import { subscribeSettings, useSettings } from '../settings/store';
import { DATA_KEYS_CHANGED } from '../settings/dataKeyEvents';
import { paperAccounts } from '../trading/paper';
import { activeAdapter, orderRouter } from '../trading/router';
import {
  dataEpoch,
  markFromRegistry,
  onBrokerChange,
  paperSymbols,
  runBrokerMigration,
  unshownInstruments,
} from './dataWiring';

const store = { read: readText, keepCorrupt };
export const PREFETCH_AFTER_MS = 2500;

export interface WatchOps {
  add: (i: Instrument) => void;
  remove: (symbol: string) => void;
  toggle: (i: Instrument) => void;
  setOrder: (symbols: string[]) => void;
}

/** Writes `text` whenever it changes after the first display; the loaded value is not written back. */
function useWriteAfterFirst(key: string, text: string): void {
  const last = useRef(text);
  useEffect(() => {
    if (text === last.current) return;
    last.current = text;
    writeText(key, text);
  }, [key, text]);
}

const subscribeEpoch = (l: () => void) => {
  const off = dataEpoch.subscribe(l);
  return () => void off();
};

const alpacaCheck = (): Promise<boolean> =>
  insideShell() ? invoke<boolean>('alpaca_connected').then((v) => v === true) : Promise.resolve(false);

let migrationStarted = false;

export function useWorkspace(brokerPickerOpen: boolean) {
  const [settings, update] = useSettings();

  // ---- grid ----
  const [grid, setGrid] = useState<GridState>(() => loadGrid(store));
  const updateGrid = useCallback((op: (s: GridState) => GridState) => setGrid((s) => op(s)), []);
  useWriteAfterFirst(
    GRID_KEY,
    useMemo(() => gridJson(grid), [grid]),
  );
  const instrument = focusedInstrument(grid);
  const setSymbolOp = useCallback((i: Instrument) => updateGrid((s) => setSymbol(s, i)), [updateGrid]);
  const pickArrangementOp = useCallback((id: string) => updateGrid((s) => pickArrangement(s, id)), [updateGrid]);

  // ---- focused-instrument duties and the order-quantity memory ----
  const sizes = useRef<Map<string, number> | null>(null);
  if (sizes.current === null) sizes.current = readOrderSizes(store);
  const [qty, setQtyState] = useState(() => quantityFor(sizes.current as Map<string, number>, instrument));
  const focusedRef = useRef(instrument);
  focusedRef.current = instrument;
  useEffect(() => {
    writeText(ACTIVE_KEY, instrument.symbol);
    setQtyState(quantityFor(sizes.current as Map<string, number>, instrument));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [instrument.symbol]);
  const setQty = useCallback((q: number) => {
    setQtyState(q);
    const m = sizes.current as Map<string, number>;
    const sym = focusedRef.current.symbol;
    if (!shouldRemember(m, sym, q)) return;
    m.set(sym, q);
    writeText(ORDER_SIZE_KEY, orderSizesJson(m));
  }, []);

  // ---- watch list ----
  const [list, setList] = useState<string[]>(() => readWatchlist(store));
  useWriteAfterFirst(WATCHLIST_KEY, JSON.stringify(list));
  const watched = useMemo(() => list.map((s) => findInstrument(s)).filter((i): i is Instrument => !!i), [list]);
  const watchedSet = useMemo(() => new Set(list), [list]);
  const watchOps = useMemo<WatchOps>(
    () => ({
      add: (i) => setList((l) => addSymbol(l, i)),
      remove: (symbol) => {
        const forget = (db: string) => lastPrices.forget(db);
        setList((l) => removeWatched(l, symbol, findInstrument, forget));
      },
      toggle: (i) => setList((l) => toggleSymbol(l, i)),
      setOrder: (symbols) => setList((l) => setOrder(l, symbols)),
    }),
    [],
  );
  const listRef = useRef(watchedSet);
  listRef.current = watchedSet;
  const isWatched = useCallback((i: Instrument) => listRef.current.has(i.symbol), []);
  useEffect(() => {
    setWatchlist(watched);
    const t = setTimeout(() => void prefetchHistory(watched.map((i) => i.dbSymbol)).catch(() => {}), PREFETCH_AFTER_MS);
    return () => clearTimeout(t);
  }, [watched]);

  // ---- data epoch and broker changes ----
  const epoch = useSyncExternalStore(subscribeEpoch, dataEpoch.get);
  const brokerChange = useCallback(
    () => onBrokerChange({ restartLive: resubscribeAll, bumpEpoch: dataEpoch.bump }),
    [],
  );
  const seenBroker = useRef(settings.activeBroker);
  useEffect(() => {
    if (seenBroker.current === settings.activeBroker) return;
    seenBroker.current = settings.activeBroker;
    brokerChange();
  }, [settings.activeBroker, brokerChange]);
  useEffect(() => {
    window.addEventListener('lodestone:broker-conn-changed', brokerChange);
    // A stored data key is a new source: charts told "no key" load again (they never retry
    // on their own, since nothing else can change that).
    const keys = () => dataEpoch.bump();
    window.addEventListener(DATA_KEYS_CHANGED, keys);
    return () => {
      window.removeEventListener('lodestone:broker-conn-changed', brokerChange);
      window.removeEventListener(DATA_KEYS_CHANGED, keys);
    };
  }, [brokerChange]);

  // Alpaca connected: checked at start and each time the broker picker closes.
  const [alpacaConnected, setAlpacaConnected] = useState(false);
  useEffect(() => {
    if (brokerPickerOpen) return;
    let alive = true;
    alpacaCheck()
      .catch(() => false)
      .then((v) => alive && setAlpacaConnected(v));
    return () => {
      alive = false;
    };
  }, [brokerPickerOpen]);

  useEffect(() => {
    if (migrationStarted) return;
    migrationStarted = true;
    void runBrokerMigration({
      read: readText,
      write: writeText,
      check: alpacaCheck,
      setBroker: (id) => update({ activeBroker: id }),
    });
  }, [update]);

  // ---- order book of the focused instrument ----
  // Kept in a store of its own: the book moves with every price, and only the ladder and
  // the quick-trade box follow it.
  const books = useMemo(createBookStore, []);
  const db = instrument.dbSymbol;
  // A new data epoch is new sources: the book drawn from the old ones (demo depth that told
  // why there was no price) goes with them, and the chart reports a fresh one.
  useEffect(() => {
    books.set(null);
    return followBook(db, books.set, books.setGap);
  }, [db, epoch, books]);
  // The chart reports a book on every price move: the venue's own (Kraken) or synthetic sizes
  // around the price. Synthetic sizes never replace a venue book, live or stale, so a feed
  // that went down still shows its last book marked stale rather than demo depth.
  const setBook = books.offer;

  // ---- paper prices for symbols that no cell shows ----
  const cellKey = grid.cells.map((c) => c.symbol).join('\n');
  useEffect(() => {
    const shown = new Set(cellKey.split('\n'));
    const marked = new Map<string, number>();
    let unshown: Instrument[] = [];
    const walk = () => {
      unshown = activeAdapter() ? [] : unshownInstruments(paperSymbols(paperAccounts), shown, findInstrument);
      setTrackedSymbols(
        'paper',
        unshown.map((i) => i.dbSymbol),
      );
    };
    // Each price is passed on once; a repeated registry notice with the same price is not.
    const mark = () =>
      markFromRegistry(
        unshown,
        (key) => {
          const p = lastPrices.get(key)?.last;
          if (p === undefined || marked.get(key) === p) return undefined;
          marked.set(key, p);
          return p;
        },
        (symbol, price) => orderRouter.mark(symbol, price),
      );
    walk();
    mark();
    const offPrices = lastPrices.subscribe(mark);
    const onPaper = () => {
      walk();
      mark();
    };
    const offPaper = paperAccounts.subscribe(onPaper);
    const offSettings = subscribeSettings(onPaper);
    return () => {
      offPrices();
      offPaper();
      offSettings();
      setTrackedSymbols('paper', []);
    };
  }, [cellKey]);

  return {
    grid,
    updateGrid,
    instrument,
    setSymbol: setSymbolOp,
    pickArrangement: pickArrangementOp,
    qty,
    setQty,
    watched,
    watchedSet,
    watchOps,
    toggleWatch: watchOps.toggle,
    isWatched,
    epoch,
    books,
    setBook,
    alpacaConnected,
  };
}
