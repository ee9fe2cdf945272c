// The drawing tool column: its buttons, their sections and entries, and the Alt shortcuts
// that start a tool from the keyboard.
export interface ToolEntry {
  /** The overlay type the tool draws. */
  type: string;
  label: string;
  /** Icon name in the column's icon set (DrawingTools.tsx). */
  icon: string;
  key?: string;
  shift?: boolean;
  /** Position tools: 1 long, −1 short. */
  dir?: 1 | -1;
}

export interface ToolSection {
  title: string;
  entries: readonly ToolEntry[];
}

export interface ToolGroup {
  id: string;
  tooltip: string;
  icon: string;
  sections: readonly ToolSection[];
}

export const TOOL_GROUPS: readonly ToolGroup[] = Object.freeze([
  {
    id: 'lines',
    tooltip: 'Lines, fib and shapes',
    icon: 'lines',
    sections: [
      {
        title: 'Lines',
        entries: [
          { type: 'segment', label: 'Trend line', icon: 'segment', key: 'T' },
          { type: 'rayLine', label: 'Ray', icon: 'ray' },
          { type: 'straightLine', label: 'Extended line', icon: 'extended' },
          { type: 'horizontalStraightLine', label: 'Horizontal line', icon: 'horizontal', key: 'H' },
          { type: 'horizontalRayLine', label: 'Horizontal ray', icon: 'horizontalRay', key: 'J' },
          { type: 'verticalStraightLine', label: 'Vertical line', icon: 'vertical', key: 'V' },
          { type: 'priceLine', label: 'Price line', icon: 'price' },
        ],
      },
      { title: 'Channels', entries: [{ type: 'priceChannelLine', label: 'Parallel channel', icon: 'channel' }] },
      { title: 'Pitchforks', entries: [{ type: 'pitchfork', label: 'Pitchfork', icon: 'pitchfork' }] },
      {
        title: 'Fibonacci',
        entries: [
          { type: 'fibRetracement', label: 'Fibonacci', icon: 'fib' },
          { type: 'fibExtension', label: 'Fib extension', icon: 'fibExt' },
        ],
      },
    ],
  },
  {
    id: 'shapes',
    tooltip: 'Arrows and shapes',
    icon: 'shapes',
    sections: [
      { title: 'Arrows', entries: [{ type: 'arrowLine', label: 'Arrow', icon: 'arrow' }] },
      {
        title: 'Shapes',
        entries: [
          { type: 'rect', label: 'Rectangle', icon: 'rect', key: 'R', shift: true },
          { type: 'circle', label: 'Circle', icon: 'circle' },
        ],
      },
    ],
  },
  {
    id: 'positions',
    tooltip: 'Positions and measurers',
    icon: 'ruler',
    sections: [
      {
        title: 'Positions',
        entries: [
          { type: 'positionBox', label: 'Long position', icon: 'long', dir: 1 },
          { type: 'positionBox', label: 'Short position', icon: 'short', dir: -1 },
        ],
      },
      {
        title: 'Measurers',
        entries: [
          { type: 'priceRange', label: 'Price range', icon: 'range' },
          { type: 'measureTool', label: 'Measure', icon: 'measure' },
        ],
      },
    ],
  },
] satisfies ToolGroup[]);

/** "Alt H", "Alt Shift R": the key hint of a menu item; empty without a shortcut. */
export const shortcutHint = (e: ToolEntry): string =>
  e.key ? `Alt ${e.shift ? 'Shift ' : ''}${e.key.toUpperCase()}` : '';

/** Entries that shortcuts reach: those of the Lines and Shapes sections. */
const SHORTCUT_ENTRIES: readonly ToolEntry[] = TOOL_GROUPS.flatMap((g) => g.sections)
  .filter((s) => s.title === 'Lines' || s.title === 'Shapes')
  .flatMap((s) => s.entries)
  .filter((e) => e.key);

export interface KeyLike {
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  key: string;
  code?: string;
}

/** The pressed letter: from the key's position, since Alt changes the typed character on some layouts. */
function letter(e: KeyLike): string {
  if (e.code && /^Key[A-Z]$/.test(e.code)) return e.code.slice(3);
  return e.key.length === 1 ? e.key.toUpperCase() : '';
}

/** The tool an Alt shortcut starts, or null. */
export function shortcutTool(e: KeyLike): ToolEntry | null {
  if (!e.altKey || e.ctrlKey || e.metaKey) return null;
  const l = letter(e);
  return SHORTCUT_ENTRIES.find((t) => t.key === l && (t.shift === true) === e.shiftKey) ?? null;
}

/** Typing in a field or an editable element keeps its keys. */
export function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  return (
    tag === 'input' ||
    tag === 'textarea' ||
    tag === 'select' ||
    el.isContentEditable === true ||
    el.closest?.('[contenteditable]:not([contenteditable="false"])') != null
  );
}
