// A dismissable "Getting started" box that introduces a panel once. Dismissal is stored per
// tip under "lodestone.tip.{name}.v1" and holds in every window from then on: every box of
// the tip hides at once, in this window through a change notifier and in the others
// through the storage event.
import { useSyncExternalStore } from 'react';
import { writeText } from '../kit/persist';
import { createNotifier } from '../settings/store';

export interface TipText {
  title: string;
  body: string;
  fixed: boolean;
}

export const TIPS = {
  warroom: {
    fixed: true,
    title: 'The War Room',
    body: 'A live world map for context outside the chart: aircraft from community ADS-B, active US weather alerts, and global natural events as they develop. Markets trade the world; this is the world part.',
  },
  desk: {
    fixed: true,
    title: 'The Desk',
    body: "The AI workspace: analysis and chat over your watchlist and the day's events. Bring your own model key or run the bundled local model, in which case nothing you type leaves your machine.",
  },
  options: {
    fixed: true,
    title: 'Options',
    body: 'Live option chains through your connected broker: strikes, expirations and quotes in the same window as everything else. No broker connected means no chain to show.',
  },
  positions: {
    fixed: true,
    title: 'Positions and performance',
    body: 'Current holdings on one tab, your trading record on the other: P&L over time, win rate, and what your trading has actually been, as opposed to how it felt. On the Performance tab, the page icon beside any trade opens a journal entry: notes and tags that the Setups table then scores for you.',
  },
  dom: {
    fixed: false,
    title: 'Reading the ladder',
    body: 'Resting bids below the price, resting asks above, with the size waiting at each level. These are standing orders, not promises: what size does as price approaches tells you more than what it says from a distance. Click a level to work an order there.',
  },
  news: {
    fixed: false,
    title: 'News and events',
    body: 'Headlines and market events as they land. The ones relevant to the charted symbol also pin to the chart as dots on the time axis, so a sudden candle usually has its reason under it.',
  },
  alerts: {
    fixed: false,
    title: 'Price alerts',
    body: 'Set a level, get a chime and a toast when it trades, and see the line on the chart until then. The point is to stop watching a level with your own eyes for three hours.',
  },
  calendar: {
    fixed: false,
    title: 'The calendar',
    body: 'Scheduled economic releases with their times. The candles that move futures hardest, CPI, FOMC, jobs day, arrive on a published schedule. Being surprised by one is a choice.',
  },
  notes: {
    fixed: false,
    title: 'Notes',
    body: 'A dated journal, saved on this machine only. The traders who improve are mostly the ones with a written record of what they thought before they knew the outcome.',
  },
  heat: {
    fixed: false,
    title: 'Reading the heatmap',
    body: 'Each column is a moment, each row a price, and brightness is the resting size that sat there. Bright bands are walls of standing orders. Watch what a wall does as price approaches: one that holds while trades pour into it is being defended, and one that fades was never really for sale.',
  },
  footprint: {
    fixed: false,
    title: 'Reading the footprint',
    body: 'Each candle became its interior: volume that sold into the bid on the left, volume that bought at the ask on the right, at every price the bar traded. Bright cells are heavy one-sided volume; delta and total sit under each bar. It builds from live trades, so it starts empty and fills as the session prints.',
  },
  drawings: {
    fixed: false,
    title: 'Drawings are not saved',
    body: 'Lines, shapes and measures stay on this chart while it is open. Closing the chart or restarting lodestone removes them: nothing about them is stored.',
  },
  absorb: {
    fixed: false,
    title: 'Reading absorption',
    body: 'Bubbles mark unusually large aggressive prints, sized by volume. Absorption marks appear where heavy volume traded into a price and the level held anyway: someone big took the other side without giving ground. A mark records what happened there, not what happens next.',
  },
} satisfies Record<string, TipText>;

export type TipName = keyof typeof TIPS;
export const tipKey = (name: string): string => `lodestone.tip.${name}.v1`;

// Tips dismissed in this window: they stay hidden even when storage refused the write.
const dismissedHere = new Set<string>();
const tipChanges = createNotifier();
let watchingStorage = false;

function subscribeTips(listener: () => void): () => void {
  if (!watchingStorage && typeof window !== 'undefined') {
    watchingStorage = true;
    // Another window dismissed a tip (or storage was cleared).
    window.addEventListener('storage', (e) => {
      if (e.key === null || e.key.startsWith('lodestone.tip.')) tipChanges.emit();
    });
  }
  return tipChanges.subscribe(listener);
}

/** Whether a tip should show: not dismissed, and storage readable. */
export function tipOpen(key: string): boolean {
  if (dismissedHere.has(key)) return false;
  try {
    return globalThis.localStorage.getItem(key) !== '1';
  } catch {
    return false;
  }
}

/** Dismisses a tip for good and hides every box of it. */
export function dismissTip(key: string): void {
  writeText(key, '1');
  dismissedHere.add(key);
  tipChanges.emit();
}

/** Forgets this window's dismissals; for tests. */
export function resetTipsForTests(): void {
  dismissedHere.clear();
}

export function TipBox({ storageKey, title, body, fixed }: { storageKey: string } & TipText) {
  const open = useSyncExternalStore(
    subscribeTips,
    () => tipOpen(storageKey),
    () => tipOpen(storageKey),
  );
  if (!open) return null;
  const dismiss = () => dismissTip(storageKey);
  return (
    <div className={fixed ? 'tip tip-fixed' : 'tip'} role="note" data-tip={storageKey}>
      <div className="tip-kicker">Getting started</div>
      <div className="tip-title">{title}</div>
      <div className="tip-body">{body}</div>
      <div className="tip-actions">
        <button
          type="button"
          className="btn-ghost"
          onClick={() => {
            window.dispatchEvent(new Event('lodestone:open-learn'));
            dismiss();
          }}
        >
          More in Learn
        </button>
        <button type="button" className="btn-primary" onClick={dismiss}>
          Got it
        </button>
      </div>
    </div>
  );
}

/** The tip of a name from the table. */
export function Tip({ name }: { name: TipName }) {
  const t = TIPS[name];
  return <TipBox storageKey={tipKey(name)} title={t.title} body={t.body} fixed={t.fixed} />;
}
