// The PnL plant sends a figure when it has one, and may stay silent: while a figure is owed
// it is asked for the positions afresh, first a moment after the last fill report (the order
// plant tells fills before the PnL plant has them), then less and less often, down to once a
// minute for as long as the figure is owed: a position not known is never left unasked. A
// doubt it leaves unanswered stays shown as one meanwhile.

import { rithmicPositionsAsk } from './commands';

/** The PnL plant asked for the positions afresh while a figure is owed. */
export interface PositionsAsk {
  /** When the first ask went (ms since the epoch), and how many have gone. */
  since: number;
  times: number;
  /** The asks have slowed to their steadiest pace, one every `POSITIONS_ASK_SLOWEST_MS`. */
  slowest: boolean;
}

/** The wait after the last fill report before the positions are asked, doubled after each ask. */
export const POSITIONS_ASK_MS = 2_000;
/** The longest wait between two asks: a modest pace for a plant that stays silent for hours. */
export const POSITIONS_ASK_SLOWEST_MS = 60_000;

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
    const a = (ask ??= { since: 0, times: 0, slowest: false });
    if (restart) Object.assign(a, { times: 0, slowest: false });
    const wait = POSITIONS_ASK_MS * 2 ** a.times;
    a.slowest = wait >= POSITIONS_ASK_SLOWEST_MS;
    a.timer = setTimeout(
      () => {
        a.timer = undefined;
        if (!awaited()) {
          ask = undefined;
          return;
        }
        if (a.times === 0) a.since = now().getTime();
        a.times += 1;
        rithmicPositionsAsk().catch(() => {});
        sent();
        later(false);
        changed();
      },
      Math.min(wait, POSITIONS_ASK_SLOWEST_MS),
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
    state: () => (ask && ask.times > 0 ? { since: ask.since, times: ask.times, slowest: ask.slowest } : undefined),
  };
}
