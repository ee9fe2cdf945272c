// Orders whose fate the broker left open. An answer such as "no answer from tastytrade -- the
// order may have been placed" or "order state unknown -- check your Kraken orders" means the
// order may be working at the broker already: the ticket that sent it must not send it again
// until the trader has looked at the working orders (they were refreshed) or reopened the
// ticket. Every ticket holds its Send this way, whichever broker it sends to.

import { useCallback, useState } from 'react';
import { fateUnknown } from './orders';

export { fateUnknown };

/** What a held ticket shows beside its disabled Send. */
export const HELD_TEXT =
  'This order may already be working at the broker. Look at your working orders (refresh) or reopen the ticket before sending again.';

export interface SendHold {
  /** True after an answer that left the order's fate open, until released. */
  held: boolean;
  /** Looks at a failed send's error: an open fate holds the ticket. Answers whether it did. */
  settle(error: unknown): boolean;
  /** The ticket was opened afresh. */
  release(): void;
  /**
   * Working orders read from the broker were put before the trader; `askedAt` is when they
   * were asked for (Date.now()). Only a read asked for after the hold began can show the
   * held order, so only such a read releases it.
   */
  seen(askedAt: number): void;
}

/** One ticket's hold. The ticket keeps it in its own state, so a new ticket starts free. */
export function useSendHold(): SendHold {
  const [since, setSince] = useState<number | null>(null);
  const settle = useCallback((error: unknown) => {
    const unknown = fateUnknown(error);
    if (unknown) setSince(Date.now());
    return unknown;
  }, []);
  const release = useCallback(() => setSince(null), []);
  const seen = useCallback((askedAt: number) => setSince((s) => (s !== null && askedAt > s ? null : s)), []);
  return { held: since !== null, settle, release, seen };
}
