// Which of the view's news events the chart pins, and where their popup sits. The badge's
// card lists the first few; the time axis carries a capped number of marks.
import { categoryColor, isRelevantEvent } from '../../news/relevance';

export const EVENT_MARKS_MAX = 60;
export const EVENT_CARD_ROWS = 8;
export const EVENT_POPUP_WIDTH = 280;
const NO_CATEGORY_COLOR = '#8a909c';

export interface ChartNewsEvent {
  id: string;
  /** Unix seconds. */
  time: number;
  category: string;
  title: string;
  reason?: string;
  source?: string;
  url?: string;
  tags?: unknown[];
  instrument?: string;
}

/** The events that concern the instrument, in the order they came. */
export function relevantEvents<E extends ChartNewsEvent>(events: readonly E[], dbSymbol: string, name: string): E[] {
  return events.filter((e) => {
    try {
      return isRelevantEvent({ ...e, source: e.source ?? '' }, dbSymbol, name);
    } catch {
      return false;
    }
  });
}

/** The dot colour of a category; a category without one gets a neutral grey. */
export function eventColor(category: string): string {
  return categoryColor(category) ?? NO_CATEGORY_COLOR;
}

/** The popup's centre: the mark's x, kept between 150 px and the stage width − 150 px. */
export function popupCentre(x: number, stageWidth: number): number {
  // 150 px leaves the 280 px popup 10 px from either edge.
  const edge = 150;
  return Math.max(edge, Math.min(x, stageWidth - edge));
}

/** "Dec 14, 10:30 AM": the event time in local short month, day, hour and two-digit minute. */
export function eventTimeText(time: number): string {
  return new Date(time * 1000).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
