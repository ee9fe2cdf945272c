// The Rithmic tracker's trading days: the day's fill totals start again at the CME day's
// opening, and fills heard before it, or told of by an order first heard, may be an earlier
// day's.

import { futuresDay } from '../../kit/days';
import { beyond, inDoubt, settledView, span, type RootBook, type Settled } from './trackerFigures';

/** The fills heard until now are an earlier trading day's; the new day's totals start from none. */
function endDay(b: RootBook): void {
  b.earlierBuys = b.heardBuys;
  b.earlierSells = b.heardSells;
  b.priorBuys = b.priorSells = 0;
  b.roomBuys = b.roomSells = 0;
  b.priorSince = false;
  // The order session up at the roll hears every fill of the new day.
  b.listened = b.listened === true && !b.gap && !b.dropped;
  b.anchor = undefined;
  // A figure still awaited is the new day's: it holds none of the fills heard until now.
  if (b.awaiting > 0)
    b.mark = {
      liveBuys: b.liveBuys,
      liveSells: b.liveSells,
      dayBuys: 0,
      daySells: 0,
      figure: { buys: 0, sells: 0 },
      aheadBuys: 0,
      aheadSells: 0,
    };
}

// What an order had filled when this session first heard of it, by the plant's listing or
// by a report that came before the listing (after a login, or in a window opened later), may
// have been filled on an earlier day: a good-till-cancelled limit rests across days, and each
// report tells what it has filled since it was placed. The fills of the day are in the
// figure's totals; an earlier day's are in the position the day began with, never on top of
// it. So such fills count as the day's only as far as the figure's totals leave room beside
// the day's fills heard as they came; the rest are an earlier day's. Where a figure lags, that
// can hold back a fill of the day until the next figure, never count one twice; once the
// figure asked with the listing has come, the anchor takes them in whatever their day.
export function placePrior(b: RootBook, s: Settled): void {
  const today = (heard: number, earlier: number, prior: number, total: number) =>
    Math.min(prior, Math.max(0, total - (heard - earlier - prior)));
  const buys = today(b.heardBuys, b.earlierBuys, b.priorBuys, s.buys);
  const sells = today(b.heardSells, b.earlierSells, b.priorSells, s.sells);
  b.earlierBuys += b.priorBuys - buys;
  b.earlierSells += b.priorSells - sells;
  b.roomBuys += buys;
  b.roomSells += sells;
  b.priorBuys = b.priorSells = 0;
  // Either an earlier day's or held by the figure: none of them can be shown on top of it,
  // but for those a later listing told of since the anchor.
  b.fills = b.fills.filter((f) => !f.prior || f.since);
}

// The day's fill totals start again at the CME day's opening, 17:00 Chicago, inside the daily
// halt when no fill is on its way: a fill or figure on a later day than the last ends it,
// even when no figure came at the roll to show totals that went down.
export const tradingDayOf = (at: Date) => futuresDay(at.getTime());

export function onDay(b: RootBook, day: number): void {
  if (b.day !== undefined && day > b.day) {
    // The position shown stands as the new day's start, holding none of its fills.
    if (b.settled) {
      // Its last figure with the fills heard beyond it: the plant's own last word of the day.
      // A position in doubt is a guess, no start to count the day from: it stays in doubt until
      // a figure is taken, and no figure's totals are read as of either day by fitting it.
      const guess = inDoubt(b, b.settled);
      const { buys, sells } = beyond(b, b.settled);
      const end = settledView(b, b.settled);
      b.dayBefore = {
        ...end,
        ...(guess && { qty: NaN }),
        buys: b.settled.buys + buys,
        sells: b.settled.sells + sells,
        day: b.day,
      };
      // A guess stands for every position between its ends: the new day's fills move them all.
      b.startSpan = guess ? span(b, b.settled) : undefined;
      b.settled = { ...end, buys: 0, sells: 0 };
      b.guessedStart = guess;
    }
    endDay(b);
    b.fills = [];
    b.dayBuys = b.daySells = 0;
  }
  if (b.day === undefined || day > b.day) b.day = day;
}
