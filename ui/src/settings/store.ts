// The interface's settings object (one per window, stored under "lodestone.settings"), the
// repaint-rate scheduler and a small change notifier.
//
// Several windows share one stored object. An update therefore starts from what is stored
// now, not from this window's possibly stale copy, and lays only its own patch over it;
// each window refreshes its copy when another one saves. A detached window editing its
// chart colours can thus never put back a broker the main window has switched away from.
import { useCallback, useSyncExternalStore } from 'react';
import { keepCorrupt, readText, writeText } from '../kit/persist';
import { SETTINGS_KEY, setSettingsSource } from './settingsSource';
import { inLiveFrame, repaintInterval, type LiveLane } from './liveFrame';

export { SETTINGS_KEY };

export type PaneId = 'chart' | 'dom' | 'side';
export const PANE_IDS: readonly PaneId[] = Object.freeze(['chart', 'dom', 'side']);

export type DataRate = 'fast' | 'normal' | 'slow';
export type RailSide = 'right' | 'left' | 'top';

export interface Settings {
  llmUrl: string;
  llmModel: string;
  llmKey: string;
  databentoKey: string;
  polygonKey: string;
  kronosUrl: string;
  fjEmbed: string;
  paperBalance: string;
  activeBroker: string;
  alertSound: boolean;
  alertVolume: number;
  maxOrderQty: number;
  maxPositionQty: number;
  priceBandPct: number;
  maxOrderUsd: number;
  maxPositionUsd: number;
  dataRate: DataRate | string;
  calcOnTick: boolean;
  showQuoteBadge: boolean;
  iconRailSide: RailSide | string;
  candleUpColor: string;
  candleDownColor: string;
  chartShowGrid: boolean;
  chartShowCrosshair: boolean;
  gridColor: string;
  gridStyle: string;
  crosshairColor: string;
  axisTextColor: string;
  axisTextSize: number;
  axisLineColor: string;
  scaleMode: string;
  chartBgMode: string;
  chartBgColor: string;
  chartBgColor2: string;
  chartTimezone: string;
  clock12h: boolean;
  showTradeButtons: boolean;
  showOrdersOnChart: boolean;
  paperFees: boolean;
  showBidAsk: boolean;
  cloudPaper: boolean;
  paneOrder: PaneId[];
  /** Stored fields this version does not know are carried along unchanged. */
  [extra: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  llmUrl: '',
  llmModel: '',
  llmKey: '',
  databentoKey: '',
  polygonKey: '',
  kronosUrl: '',
  fjEmbed: '',
  paperBalance: '100000',
  activeBroker: 'paper',
  alertSound: true,
  alertVolume: 0.22,
  maxOrderQty: 50,
  maxPositionQty: 100,
  priceBandPct: 10,
  maxOrderUsd: 25000,
  maxPositionUsd: 50000,
  dataRate: 'fast',
  calcOnTick: false,
  showQuoteBadge: false,
  iconRailSide: 'right',
  candleUpColor: '#26a69a',
  candleDownColor: '#ef5350',
  chartShowGrid: true,
  chartShowCrosshair: true,
  gridColor: '#171a22',
  gridStyle: 'dashed',
  crosshairColor: '#4b515c',
  axisTextColor: '#9aa0aa',
  axisTextSize: 12,
  axisLineColor: '#262b36',
  scaleMode: 'normal',
  chartBgMode: 'solid',
  chartBgColor: '#0e0f14',
  chartBgColor2: '#0a0c10',
  chartTimezone: '',
  clock12h: false,
  showTradeButtons: true,
  showOrdersOnChart: true,
  paperFees: true,
  showBidAsk: false,
  cloudPaper: false,
  paneOrder: ['chart', 'dom', 'side'],
} as Settings);

/** Typed keys that live only in the window's memory; the backend keeps them in the keychain. */
export const MEMORY_ONLY_KEYS = ['polygonKey', 'databentoKey', 'llmKey'] as const;

const FORMER_DEFAULT_LLM_URL = 'http://localhost:1234/v1/chat/completions';

/** Keeps the known pane ids once each, in stored order, then appends the missing ones. */
export function normalisePaneOrder(v: unknown): PaneId[] {
  const out: PaneId[] = [];
  if (Array.isArray(v)) {
    for (const x of v)
      if ((PANE_IDS as readonly unknown[]).includes(x) && !out.includes(x as PaneId)) out.push(x as PaneId);
  }
  for (const id of PANE_IDS) if (!out.includes(id)) out.push(id);
  return out;
}

// ---- checking stored fields ----------------------------------------------------------

type FieldCheck = (v: unknown) => boolean;

const isText: FieldCheck = (v) => typeof v === 'string';
const isYesNo: FieldCheck = (v) => typeof v === 'boolean';
const oneOf =
  (...values: string[]): FieldCheck =>
  (v) =>
    typeof v === 'string' && values.includes(v);
const between =
  (min: number, max: number): FieldCheck =>
  (v) =>
    typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;
const atLeastZero = between(0, Number.MAX_VALUE);
// Colours come from colour pickers (hex); the functional notations are accepted as well.
const isColour: FieldCheck = (v) =>
  typeof v === 'string' &&
  (/^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(v) || /^(?:rgba?|hsla?)\([^()]*\)$/i.test(v));

/** An IANA zone name the calendar knows (an unknown one makes the chart library throw), or "". */
export function isKnownZone(v: unknown): boolean {
  if (typeof v !== 'string') return false;
  if (v === '') return true;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: v });
    return true;
  } catch {
    return false;
  }
}

/**
 * The type and domain of each known field. A stored value that fails its check reads as the
 * field's default: a text where a number belongs (a chime at full volume) or an unknown zone
 * (a blank chart) must not reach the code that trusts the type.
 */
const FIELD_CHECKS: Readonly<Record<string, FieldCheck>> = Object.freeze({
  llmUrl: isText,
  llmModel: isText,
  llmKey: isText,
  databentoKey: isText,
  polygonKey: isText,
  kronosUrl: isText,
  fjEmbed: isText,
  paperBalance: isText,
  activeBroker: oneOf('paper', 'rithmic', 'tastytrade', 'alpaca', 'coinbase', 'kraken'),
  alertSound: isYesNo,
  alertVolume: between(0, 1),
  maxOrderQty: atLeastZero,
  maxPositionQty: atLeastZero,
  priceBandPct: atLeastZero,
  maxOrderUsd: atLeastZero,
  maxPositionUsd: atLeastZero,
  dataRate: oneOf('fast', 'normal', 'slow'),
  calcOnTick: isYesNo,
  showQuoteBadge: isYesNo,
  iconRailSide: oneOf('right', 'left', 'top'),
  candleUpColor: isColour,
  candleDownColor: isColour,
  chartShowGrid: isYesNo,
  chartShowCrosshair: isYesNo,
  gridColor: isColour,
  gridStyle: oneOf('dashed', 'solid'),
  crosshairColor: isColour,
  axisTextColor: isColour,
  axisTextSize: between(8, 24),
  axisLineColor: isColour,
  scaleMode: oneOf('normal', 'log', 'percentage'),
  chartBgMode: oneOf('solid', 'gradient'),
  chartBgColor: isColour,
  chartBgColor2: isColour,
  chartTimezone: isKnownZone,
  clock12h: isYesNo,
  showTradeButtons: isYesNo,
  showOrdersOnChart: isYesNo,
  paperFees: isYesNo,
  showBidAsk: isYesNo,
  cloudPaper: isYesNo,
  // paneOrder: any stored value is normalised into the three pane ids.
});

/** Names of the known fields whose stored value fails its check. */
export function invalidSettingsFields(stored: Record<string, unknown>): string[] {
  return Object.keys(FIELD_CHECKS).filter((k) => k in stored && !FIELD_CHECKS[k](stored[k]));
}

// The stored text whose bad fields were last copied aside and reported, so that frequent
// readers (the risk check reads on every order) do not repeat it.
let lastRejectedText: string | null = null;

function fresh(): Settings {
  return { ...DEFAULT_SETTINGS, paneOrder: [...DEFAULT_SETTINGS.paneOrder] };
}

function normalise(s: Settings): Settings {
  if (s.llmUrl === FORMER_DEFAULT_LLM_URL) s.llmUrl = '';
  s.paneOrder = normalisePaneOrder(s.paneOrder);
  return s;
}

/**
 * The stored object laid over the defaults, or null when nothing usable is stored. An
 * unreadable value is copied aside under ".corrupt" first; so is a readable one holding a
 * field of the wrong type or outside its domain, which reads as that field's default.
 */
function loadStored(): Settings | null {
  const text = readText(SETTINGS_KEY);
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
    const stored = { ...(v as Record<string, unknown>) };
    const bad = invalidSettingsFields(stored);
    if (bad.length > 0) {
      for (const k of bad) delete stored[k];
      if (text !== lastRejectedText) {
        lastRejectedText = text;
        keepCorrupt(SETTINGS_KEY);
        console.warn(`settings: stored ${bad.join(', ')} unusable, defaults used`);
      }
    }
    return normalise({ ...fresh(), ...stored } as Settings);
  } catch {
    keepCorrupt(SETTINGS_KEY);
    return null;
  }
}

/** Loads the object anew from local storage; the three typed keys always read as empty. */
export function readSettings(): Settings {
  return loadStored() ?? normalise(fresh());
}

function save(s: Settings): void {
  const out: Record<string, unknown> = { ...s };
  for (const k of MEMORY_ONLY_KEYS) out[k] = '';
  writeText(SETTINGS_KEY, JSON.stringify(out));
}

// ---- the window's copy ---------------------------------------------------------------

let current: Settings | null = null;
const listeners: Array<() => void> = [];

function withMemoryKeys(base: Settings, from: Settings | null): Settings {
  if (from) for (const k of MEMORY_ONLY_KEYS) base[k] = from[k];
  return base;
}

function notifyAll(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch (e) {
      console.error(e);
    }
  }
}

function onStorage(e: StorageEvent): void {
  if (e.key !== null && e.key !== SETTINGS_KEY) return;
  if (current === null) return;
  current = withMemoryKeys(readSettings(), current);
  notifyAll();
}

let watching = false;
function watchOtherWindows(): void {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  window.addEventListener('storage', onStorage);
}

/** The window's current object, loaded on first use. */
export function currentSettings(): Settings {
  if (current === null) {
    current = readSettings();
    watchOtherWindows();
  }
  return current;
}

/**
 * Lays `patch` over the object stored now (fields of the patch win, every other field
 * keeps what any window stored last), saves it, and tells every subscribed panel.
 */
export function updateSettings(patch: Partial<Settings>): void {
  const mine = currentSettings();
  // Nothing readable stored (wiped, or damaged): this window's copy is the best base.
  const base = loadStored() ?? { ...mine, paneOrder: [...mine.paneOrder] };
  const next = normalise(withMemoryKeys(base, mine));
  Object.assign(next, patch);
  next.paneOrder = normalisePaneOrder(next.paneOrder);
  current = next;
  save(next);
  notifyAll();
}

/** Subscribes to changes of the window's object; the answer unsubscribes. */
export function subscribeSettings(listener: () => void): () => void {
  currentSettings();
  listeners.push(listener);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

/** For a panel: the window's object, re-rendering on every change, and the update operation. */
export function useSettings(): [Settings, (patch: Partial<Settings>) => void] {
  const s = useSyncExternalStore(subscribeSettings, currentSettings, currentSettings);
  const update = useCallback((patch: Partial<Settings>) => updateSettings(patch), []);
  return [s, update];
}

export const currentCalcOnTick = (): boolean => currentSettings().calcOnTick === true;
export const currentClock12h = (): boolean => currentSettings().clock12h === true;

/** Forgets the window's copy; for tests. */
export function resetSettingsForTests(): void {
  current = null;
  lastRejectedText = null;
  listeners.length = 0;
}

// The paper broker, the risk check and the live-source choice read the stored object
// (whatever any window saved last) through this store.
// The paper broker, risk check and market data read the settings through this store.
setSettingsSource(() => readSettings());

// ---- repaint rate ----------------------------------------------------------------------

export { repaintInterval };

/**
 * Wraps `fn` so that requests made while a call is pending collapse into that one call,
 * made in the window's next live frame (see liveFrame), in the lane of the part of the window
 * it draws in, with the latest arguments.
 */
export function coalesced<A extends unknown[]>(fn: (...args: A) => void, lane?: LiveLane): (...args: A) => void {
  let lastArgs: A;
  const run = () => fn(...lastArgs);
  return (...args: A) => {
    lastArgs = args;
    inLiveFrame(run, lane);
  };
}

// ---- change notifier -------------------------------------------------------------------

export interface ChangeNotifier<T> {
  subscribe(listener: (value: T) => void): () => void;
  emit(value: T): void;
}

export function createNotifier<T = void>(): ChangeNotifier<T> {
  const set: Array<(value: T) => void> = [];
  return {
    subscribe(listener) {
      set.push(listener);
      return () => {
        const i = set.indexOf(listener);
        if (i >= 0) set.splice(i, 1);
      };
    },
    emit(value) {
      for (const l of [...set]) {
        try {
          l(value);
        } catch {
          // a failing listener is skipped
        }
      }
    },
  };
}
