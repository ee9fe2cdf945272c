// The Rithmic fills the program has heard today, kept in the storage every window of the
// program shares. The plant's listing names working orders only, and the figure asked with it
// may trail a fill already heard: a window opened or reloaded mid-day would otherwise start
// from nothing and take that figure for the account. It starts instead from the fills heard
// by any window since the day began, as that window heard them.

import { isRecord, readText, removeKey, writeText } from '../../kit/persist';
import type { Side } from '../../trading/orders';

export const HEARD_KEY = 'lodestone.rithmic.heard';

/** One rise of an order's filled quantity, as the window that heard it counted it. */
export interface HeardReport {
  /** The futures trading day it was heard on. */
  day: number;
  id: string;
  contract: string;
  side: Side;
  /** The order's filled quantity before it (what earlier reports told) and after it. */
  from: number;
  filled: number;
  price: number;
  priceType: number | null;
  tag: string | null;
  /** Filled before its order was first heard of: its day not known. */
  prior: boolean;
}

function valid(r: unknown): r is HeardReport {
  return (
    isRecord(r) &&
    typeof r.day === 'number' &&
    typeof r.id === 'string' &&
    typeof r.contract === 'string' &&
    (r.side === 'buy' || r.side === 'sell') &&
    typeof r.from === 'number' &&
    typeof r.filled === 'number' &&
    typeof r.price === 'number' &&
    typeof r.prior === 'boolean'
  );
}

/** The stored list as it reads; anything unreadable counts as none. */
function stored(): unknown[] {
  const text = readText(HEARD_KEY);
  if (text === null) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

/** The reports heard on `day`, in the order heard. */
export const heardOn = (day: number): HeardReport[] =>
  stored()
    .filter(valid)
    .filter((r) => r.day === day);

/** Whether a fill heard on `day` could not be kept: the reports of that day are not all there. */
export const heardLost = (day: number): boolean =>
  stored().some((r) => isRecord(r) && r.day === day && r.lost === true);

/**
 * Keeps a report; one another window already kept (the same order filled as far) is kept once.
 * Where the storage will not take it, the day's list gives way to a mark that a fill was lost,
 * which a window reloaded later reads as a position it cannot confirm from a figure alone.
 */
export function keepHeard(r: HeardReport): void {
  if (heardLost(r.day)) return;
  const list = heardOn(r.day);
  if (list.some((x) => x.id === r.id && x.filled >= r.filled)) return;
  list.push(r);
  if (writeText(HEARD_KEY, JSON.stringify(list))) return;
  const lost = JSON.stringify([{ day: r.day, lost: true }]);
  if (writeText(HEARD_KEY, lost)) return;
  removeKey(HEARD_KEY);
  writeText(HEARD_KEY, lost);
}

/** Another login's fills are not this one's: forgotten at every connect and disconnect. */
export const forgetHeard = () => removeKey(HEARD_KEY);
