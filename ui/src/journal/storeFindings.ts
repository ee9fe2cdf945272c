// What the journal's store found damaged, as the backend keeps it until the trader has
// seen it: a start that found the store or its log damaged (with the copy kept aside), a
// store left closed, and each journal note that could not be read whole. The main window
// and the performance page show the same notices; dismissing one in either drops it for
// good (the backend forgets it), not only in this window.
import { invoke } from '../bridge/bridge';

/** One finding as `store_status` lists it. */
export interface StoreFinding {
  id: string;
  kind: 'store' | 'row';
  /** When it was found, Unix milliseconds. */
  at: number;
  /** A store finding: false for a word told in this run only. */
  kept?: boolean;
  open?: boolean;
  damage?: string | null;
  copy?: string | null;
  recovered?: number | null;
  /** Notes and recorded points the damaged store listed but the fresh one could not take back. */
  unrecovered?: number | null;
  unrecoveredPoints?: number | null;
  error?: string | null;
  /** A store finding: found by a statement while the store ran, to be mended at the next start. */
  running?: boolean;
  /** A row finding: the trade key (unreadable bytes as U+FFFD), the columns that were damaged. */
  tradeKey?: string;
  columns?: string[];
  /** The row's trade key itself could not be read: it is left out of the journal. */
  setAside?: boolean;
}

/** One notice: the findings it tells and its words. */
export interface StoreNotice {
  ids: string[];
  text: string;
}

let findings: StoreFinding[] = [];
let notices: StoreNotice[] = [];
const listeners = new Set<() => void>();

function isFinding(v: unknown): v is StoreFinding {
  if (!v || typeof v !== 'object') return false;
  const f = v as Record<string, unknown>;
  return typeof f.id === 'string' && (f.kind === 'store' || f.kind === 'row') && typeof f.at === 'number';
}

function publish(next: StoreFinding[]): void {
  findings = next;
  notices = storeNotices(next);
  for (const l of [...listeners]) {
    try {
      l();
    } catch {
      // a failing view is skipped
    }
  }
}

/** The notices to show now, oldest first; the same array until the findings change. */
export const storeNoticesNow = (): StoreNotice[] => notices;

export function subscribeStoreNotices(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Reads the backend's findings; a backend that cannot say leaves the notices as they are. */
export async function readStoreFindings(): Promise<void> {
  let s: unknown;
  try {
    s = await invoke('store_status');
  } catch {
    return;
  }
  if (!s || typeof s !== 'object') return;
  const list = (s as { findings?: unknown }).findings;
  if (!Array.isArray(list)) return;
  publish(list.filter(isFinding));
}

/** The trader has read these: gone here at once, and from the backend's record. */
export function dismissStoreFindings(ids: readonly string[]): void {
  const gone = new Set(ids);
  publish(findings.filter((f) => !gone.has(f.id)));
  invoke('store_dismiss', { ids: [...ids] }).catch((e) => {
    console.warn('journal: the store could not keep the dismissal; it is told again at the next start', e);
  });
}

const WHEN = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});
const when = (ms: number): string => (Number.isFinite(ms) ? WHEN.format(new Date(ms)) : 'an earlier start');

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The words for one store finding. */
export function storeFindingText(f: StoreFinding): string {
  const kept = f.copy ? ` A copy of it as it was is kept at ${f.copy}.` : '';
  if (f.kept === false || !(f.damage || f.copy))
    return `The journal store could not be opened (${f.error ?? 'no reason given'}). Journal notes are kept in this window's storage only.`;
  if (f.running)
    return `While it ran on ${when(f.at)} the journal store was found damaged. At the next start a copy of it as it is will be kept aside and a fresh store made with every note that can be read.`;
  const head = `At the start on ${when(f.at)} the journal store was found damaged`;
  if (!f.open)
    return `${head} and could not be opened (${f.error ?? 'no reason given'}).${kept} Until it opens, journal notes are kept in this window's storage only.`;
  if (typeof f.recovered === 'number') {
    const n = f.recovered;
    let text = `${head}.${kept} ${n} note${n === 1 ? ' was' : 's were'} read back from it into a fresh store.`;
    const lost = count(f.unrecovered);
    const points = count(f.unrecoveredPoints);
    if (lost > 0)
      text += ` ${lost} note${lost === 1 ? '' : 's'} could not be read back${points > 0 ? `, nor ${points} recorded point${points === 1 ? '' : 's'}` : ''}.`;
    else if (points > 0) text += ` ${points} recorded point${points === 1 ? '' : 's'} could not be read back.`;
    if (lost + points > 0) text += f.copy ? ' The copy keeps what is left of them.' : '';
    return text;
  }
  return `${head}.${kept} The store runs on with what could be read.`;
}

/** Which note a row finding names: its trade, when its key reads as one. */
export function rowLabel(f: StoreFinding): string {
  const key = f.tradeKey ?? '';
  const m = /^(\d+):(.+)$/.exec(key);
  if (m && !f.setAside) return `the ${m[2]} trade closed ${when(Number(m[1]))}`;
  return `the note stored under "${key}"`;
}

const LISTED = 5;

/** The words for the notes that could not be read whole, told together. */
export function rowFindingsText(rows: readonly StoreFinding[]): string {
  const labels = rows.slice(0, LISTED).map(rowLabel);
  if (rows.length > LISTED) labels.push(`${rows.length - LISTED} more`);
  const list = labels.length === 1 ? labels[0] : `${labels.slice(0, -1).join(', ')} and ${labels.at(-1)}`;
  const one = rows.length === 1;
  let text = one
    ? `A journal note could not be read whole: ${list}.`
    : `${rows.length} journal notes could not be read whole: ${list}.`;
  if (rows.some((r) => !r.setAside)) text += ' What could be read is shown, unreadable characters as \u{FFFD}.';
  if (rows.some((r) => r.setAside)) text += ' A note whose trade key cannot be read is left out of the journal.';
  return `${text} The stored note${one ? ' is' : 's are'} left as ${one ? 'it is' : 'they are'} until you edit ${one ? 'it' : 'them'}.`;
}

/** The notices for a list of findings: each store finding alone, the rows together. */
export function storeNotices(list: readonly StoreFinding[]): StoreNotice[] {
  const out: StoreNotice[] = list
    .filter((f) => f.kind === 'store')
    .map((f) => ({ ids: [f.id], text: storeFindingText(f) }));
  const rows = list.filter((f) => f.kind === 'row');
  if (rows.length > 0) out.push({ ids: rows.map((r) => r.id), text: rowFindingsText(rows) });
  return out;
}

/** Forgets the findings; for tests. */
export function resetStoreFindingsForTests(): void {
  findings = [];
  notices = [];
  listeners.clear();
}
