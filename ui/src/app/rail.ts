// The icon rail's entries and the pure rules of rail selection, kept apart from the
// components so they can be tested without a page.

export type RailKind = 'side' | 'page' | 'action';
export type RailId =
  | 'watchlist'
  | 'news'
  | 'warroom'
  | 'desk'
  | 'positions'
  | 'options'
  | 'alerts'
  | 'calendar'
  | 'notes'
  | 'learn'
  | 'settings';

export interface RailEntry {
  id: RailId;
  label: string;
  kind: RailKind;
  /** Pushed to the far end of the rail together with everything after it. */
  spacerBefore?: boolean;
}

export const RAIL: readonly RailEntry[] = Object.freeze([
  { id: 'watchlist', label: 'Watchlist', kind: 'side' },
  { id: 'news', label: 'News', kind: 'side' },
  { id: 'warroom', label: 'War Room', kind: 'page' },
  { id: 'desk', label: 'Desk', kind: 'page' },
  { id: 'positions', label: 'Positions', kind: 'page' },
  { id: 'options', label: 'Options', kind: 'page' },
  { id: 'alerts', label: 'Alerts', kind: 'side' },
  { id: 'calendar', label: 'Calendar', kind: 'side' },
  { id: 'notes', label: 'Notes', kind: 'side' },
  { id: 'learn', label: 'Learn', kind: 'side', spacerBefore: true },
  { id: 'settings', label: 'Settings', kind: 'action' },
] as RailEntry[]);

export const PAGES: readonly RailId[] = RAIL.filter((e) => e.kind === 'page').map((e) => e.id);
export const isPage = (id: RailId): boolean => PAGES.includes(id);

export interface NavState {
  view: RailId;
  collapsed: boolean;
  settingsOpen: boolean;
}

/** What a click on a rail entry does to the shell's navigation state. */
export function railClick(s: NavState, id: RailId): NavState {
  if (id === 'settings') return { ...s, settingsOpen: true };
  if (isPage(id)) return { ...s, view: id };
  if (s.view === id && !s.collapsed) return { ...s, collapsed: true };
  return { ...s, view: id, collapsed: false };
}

/** The highlighted entry, or null. */
export function railHighlight(s: NavState): RailId | null {
  if (s.settingsOpen) return 'settings';
  if (isPage(s.view)) return s.view;
  if (s.collapsed) return null;
  return s.view;
}

export const SIDE_MIN = 220;
export const SIDE_MAX = 560;
export const SIDE_DEFAULT = 320;

/** The stored side width when it is a number from 220 to 560, else 320. */
export function storedSideWidth(text: string | null): number {
  if (text === null || text.trim() === '') return SIDE_DEFAULT;
  const n = Number(text);
  return Number.isFinite(n) && n >= SIDE_MIN && n <= SIDE_MAX ? n : SIDE_DEFAULT;
}

export const clampSide = (w: number): number => Math.min(SIDE_MAX, Math.max(SIDE_MIN, w));

/**
 * One pointer move of a pane drag: the target is the first visible pane, left to right,
 * whose midpoint lies right of the pointer (else the last visible one); the dragged pane
 * moves in the full order to the target's index, hidden panes keeping their places.
 */
export function reorderPanes<T extends string>(
  order: readonly T[],
  dragged: T,
  pointerX: number,
  extents: ReadonlyArray<{ id: T; left: number; right: number }>,
): T[] {
  if (extents.length === 0) return [...order];
  const sorted = [...extents].sort((a, b) => a.left - b.left);
  const target = (sorted.find((p) => (p.left + p.right) / 2 > pointerX) ?? sorted[sorted.length - 1]).id;
  const idx = order.indexOf(target);
  const rest = order.filter((p) => p !== dragged);
  rest.splice(Math.max(0, Math.min(idx, rest.length)), 0, dragged);
  return rest;
}

/** Broker ids of the broker directory with their display names; unknown ids read "Paper". */
const BROKER_NAMES: Record<string, string> = {
  paper: 'Paper',
  rithmic: 'Rithmic',
  tastytrade: 'tastytrade',
  alpaca: 'Alpaca',
  coinbase: 'Coinbase',
  kraken: 'Kraken',
};
export const brokerName = (id: unknown): string => (typeof id === 'string' && BROKER_NAMES[id]) || 'Paper';
