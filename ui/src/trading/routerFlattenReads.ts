// What a flatten reads of the broker's view: each read guarded, since an adapter's view may
// throw while it is being told the account, and an unreadable view must never pass for flat.

import { exitSide, FLAT, type BrokerAdapter, type WorkingOrder } from './orders';

/** The contract a flatten of the symbol trades; an unreadable view answers the symbol. */
export function contractOf(a: BrokerAdapter, symbol: string): string {
  try {
    return a.contractOf?.(symbol) ?? symbol;
  } catch {
    return symbol;
  }
}

export function pendingOf(a: BrokerAdapter, contract: string): WorkingOrder[] {
  try {
    return a.pendingFor(contract);
  } catch {
    // an unreadable view shows nothing working
    return [];
  }
}

/** What the market exits working on the contract still have to fill (a flatten on its way). */
export function workingExit(a: BrokerAdapter, contract: string, qty: number): number {
  const side = exitSide(qty);
  let left = 0;
  for (const o of pendingOf(a, contract)) if (o.kind === 'market' && o.side === side) left += Math.max(0, o.qty);
  return left;
}

/** Why a market exit working on the contract has an open fate, when one has (an answer lost). */
export function unsettledExit(a: BrokerAdapter, contract: string, qty: number): string | undefined {
  const side = exitSide(qty);
  return pendingOf(a, contract).find((o) => o.kind === 'market' && o.side === side && o.unsettled)?.unsettled;
}

/** Whether a read of the contract is the broker's word (not a view still empty). */
export function reported(a: BrokerAdapter, contract: string): boolean {
  try {
    return a.reported?.(contract) ?? true;
  } catch {
    return false;
  }
}

/** What the adapter says of a press refused on a view that is not the broker's word yet, if anything. */
export function notReported(a: BrokerAdapter, symbol: string): string | undefined {
  try {
    return a.notReported?.(symbol);
  } catch {
    return undefined;
  }
}

/** Whether the broker has yet to say what became of a flatten whose answer left it open. */
export function fateOpen(a: BrokerAdapter, contract: string): boolean {
  try {
    return a.fateOpen?.(contract) ?? true;
  } catch {
    return true;
  }
}

export function positionQty(a: BrokerAdapter, contract: string): number | undefined {
  try {
    return (a.position(contract) ?? FLAT).qty;
  } catch {
    return undefined;
  }
}

/** What the broker is being asked about a position it has not confirmed, as a sentence to append. */
export function askedOf(a: BrokerAdapter, contract: string): string {
  try {
    const asked = a.position(contract)?.asked;
    return asked ? ` ${asked}` : '';
  } catch {
    return '';
  }
}

/** How many full reads of the broker the adapter has made, when it counts them. */
export function readsOf(a: BrokerAdapter): number | undefined {
  try {
    return a.reads?.();
  } catch {
    return undefined;
  }
}
