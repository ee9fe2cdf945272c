// The PnL plant sends a figure when it has one, and may stay silent: while a figure is owed
// it is asked for the positions afresh, first a moment after the last fill report (the order
// plant tells fills before the PnL plant has them), then less and less often, not without
// end; a doubt it leaves unanswered stays shown as one.

import { rithmicPositionsAsk } from './commands';

/** The PnL plant asked for the positions afresh while a figure is owed. */
export interface PositionsAsk {
  /** When the first ask went (ms since the epoch), and how many have gone. */
  since: number;
  times: number;
  /** As many asks as are made have gone unanswered: the position stays as it is shown. */
  done: boolean;
}

/** The wait after the last fill report before the positions are asked, doubled after each ask. */
export const POSITIONS_ASK_MS = 2_000;
/** How many asks a PnL plant that does not answer is sent before the doubt is left shown. */
export const POSITIONS_ASKS = 5;

export interface PositionsAsker {
  /** Asks after a wait; `restart` (a fill heard) starts the count again. */
  later(restart: boolean): void;
  /** A figure came: the asks end when nothing is owed any more, else go on. */
  figured(): void;
  /** What has been asked so far, absent while nothing was. */
  state(): PositionsAsk | undefined;
}

/**
 * `awaited` tells whether a figure is still owed; `changed` is told when the asks move on, and
 * `sent` each time an ask goes.
 */
export function createPositionsAsker(
  now: () => Date,
  awaited: () => boolean,
  changed: () => void,
  sent: () => void = () => {},
): PositionsAsker {
  let ask: (PositionsAsk & { timer?: ReturnType<typeof setTimeout> }) | undefined;
  function later(restart: boolean): void {
    if (ask?.timer !== undefined && !restart) return;
    if (ask?.timer !== undefined) clearTimeout(ask.timer);
    const a = (ask ??= { since: 0, times: 0, done: false });
    if (restart) Object.assign(a, { times: 0, done: false });
    if (a.done) return;
    a.timer = setTimeout(
      () => {
        a.timer = undefined;
        if (!awaited()) {
          ask = undefined;
          return;
        }
        // The last ask has had its wait too: it is asked no more.
        if (a.times >= POSITIONS_ASKS) {
          a.done = true;
          changed();
          return;
        }
        if (a.times === 0) a.since = now().getTime();
        a.times += 1;
        rithmicPositionsAsk().catch(() => {});
        sent();
        later(false);
        changed();
      },
      POSITIONS_ASK_MS * 2 ** a.times,
    );
  }
  return {
    later,
    figured() {
      if (awaited()) later(false);
      else if (ask) {
        clearTimeout(ask.timer);
        ask = undefined;
      }
    },
    state: () => (ask && ask.times > 0 ? { since: ask.since, times: ask.times, done: ask.done } : undefined),
  };
}
