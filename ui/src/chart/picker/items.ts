// What the "Indicators" dialog lists: the three order-flow views, saved scripts, sample
// scripts and the built-ins, in that order; the categories of its side column; the search;
// and the favourites, kept under one storage key.
import { readText, writeText } from '../../kit/persist';
import { SAMPLE_SCRIPTS } from '../editor/samples';
import type { SavedScript } from '../editor/saved';
import { BUILTINS } from '../indicators/catalogue';

export type FlowView = 'heatmap' | 'absorb' | 'volprofile';

export interface PickerItem {
  key: string;
  name: string;
  description: string;
  type: string;
  kind: 'builtin' | 'script' | 'saved' | FlowView;
  overlay?: boolean;
  native?: string;
  source?: string;
  savedId?: string;
}

export const FLOW_ITEMS: readonly PickerItem[] = Object.freeze([
  {
    key: 'heatmap',
    name: 'Depth heatmap',
    description: 'Order-book liquidity over time. Synthetic for now.',
    type: 'Order flow',
    kind: 'heatmap',
  },
  {
    key: 'absorb',
    name: 'Absorb',
    description: 'Large aggressive trades as bubbles, plus absorption marks on crypto.',
    type: 'Order flow',
    kind: 'absorb',
  },
  {
    key: 'volprofile',
    name: 'Volume profile',
    description:
      'Volume traded at each price inside every candle, tinted by the side that dominated. Builds from the live tape.',
    type: 'Order flow',
    kind: 'volprofile',
  },
]);

/** The switch label of each order-flow view. */
export const FLOW_SWITCH: Record<FlowView, string> = {
  heatmap: 'Toggle depth heatmap',
  volprofile: 'Toggle volume profile',
  absorb: 'Toggle absorption',
};

export function pickerItems(saved: readonly SavedScript[]): PickerItem[] {
  return [
    ...FLOW_ITEMS,
    ...saved.map((s): PickerItem => ({
      key: `s:${s.id}`,
      name: s.name,
      description: 'Your saved script.',
      type: 'Custom',
      kind: 'saved',
      source: s.source,
      savedId: s.id,
    })),
    ...SAMPLE_SCRIPTS.map((p): PickerItem => ({
      key: `p:${p.name}`,
      name: p.name,
      description: p.description,
      type: p.type,
      kind: 'script',
      source: p.source,
    })),
    ...BUILTINS.map((b): PickerItem => ({
      key: `b:${b.native}`,
      name: b.label,
      description: b.description,
      type: b.type,
      kind: 'builtin',
      overlay: b.overlay,
      native: b.native,
    })),
  ];
}

export type CategoryId = 'active' | 'favorites' | 'scripts' | 'saved' | 'overlays' | 'oscillators' | 'orderflow';

export const CATEGORY_GROUPS: ReadonlyArray<{
  group: string;
  items: ReadonlyArray<{ id: CategoryId; label: string }>;
}> = [
  {
    group: 'Personal',
    items: [
      { id: 'active', label: 'On this chart' },
      { id: 'favorites', label: 'Favorites' },
      { id: 'scripts', label: 'My scripts' },
      { id: 'saved', label: 'Saved' },
    ],
  },
  {
    group: 'Built-in',
    items: [
      { id: 'overlays', label: 'Overlays' },
      { id: 'oscillators', label: 'Oscillators' },
    ],
  },
  { group: 'Order flow', items: [{ id: 'orderflow', label: 'Depth and volume' }] },
];

/** The items a category shows, or every item matching a non-empty search. */
export function visibleItems(
  items: readonly PickerItem[],
  category: CategoryId,
  search: string,
  favorites: ReadonlySet<string>,
): PickerItem[] {
  const q = search.trim().toLowerCase();
  if (q !== '') {
    return items.filter((i) => i.name.toLowerCase().includes(q) || i.description.toLowerCase().includes(q));
  }
  switch (category) {
    case 'favorites':
      return items.filter((i) => favorites.has(i.key));
    case 'scripts':
      return items.filter((i) => i.kind === 'script');
    case 'saved':
      return items.filter((i) => i.kind === 'saved');
    case 'overlays':
      return items.filter((i) => i.kind === 'builtin' && i.overlay);
    case 'oscillators':
      return items.filter((i) => i.kind === 'builtin' && !i.overlay);
    case 'orderflow':
      return items.filter((i) => i.type === 'Order flow');
    default:
      return [];
  }
}

export const FAVORITES_KEY = 'lodestone.indFavorites';

export function loadFavorites(): Set<string> {
  const text = readText(FAVORITES_KEY);
  if (text === null) return new Set();
  try {
    const v: unknown = JSON.parse(text);
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

export function storeFavorites(set: ReadonlySet<string>): void {
  writeText(FAVORITES_KEY, JSON.stringify([...set]));
}

/** Periods typed in the legend or the settings dialog: the finite numbers above 0; none when empty. */
export function periodsOf(text: string): number[] | undefined {
  const out = text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .map(Number)
    .filter((n) => Number.isFinite(n) && n > 0);
  return out.length > 0 ? out : undefined;
}

/** Built-ins whose periods can be edited: all but the two volume profiles. */
export const periodsEditable = (native: string): boolean => native !== 'VRVP' && native !== 'SVP';
