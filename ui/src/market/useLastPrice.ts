// One key of the last-price registry for a view: the view redraws when that key's price
// changes, not at every change of the registry, so a live frame that priced one symbol
// redraws one row of a list rather than all of them.
import { useCallback, useMemo, useRef, useSyncExternalStore } from 'react';
import { inLiveFrame, type LiveLane } from '../settings/liveFrame';
import { lastPrices, type LastPrice } from './lastPrice';

const subscribe = (l: () => void) => lastPrices.subscribe(l);

// A view in a lane of its own redraws in that lane's animation frame of the live frame.
const lanes = new Map<LiveLane, typeof subscribe>();
const subscribeIn = (lane: LiveLane | undefined) => {
  if (!lane) return subscribe;
  let s = lanes.get(lane);
  if (!s) {
    s = (l) => lastPrices.subscribe(() => inLiveFrame(l, lane));
    lanes.set(lane, s);
  }
  return s;
};

const unsubscribed = () => () => {};

/**
 * The last price of `key`, redrawing the view when it changes; while `hold` is set the view
 * keeps the price it read last and no change redraws it (a view out of sight).
 */
export function useLastPrice(key: string, lane?: LiveLane, hold = false): Readonly<LastPrice> | undefined {
  const seen = useRef<{ key: string; entry: Readonly<LastPrice> | undefined } | null>(null);
  const read = useCallback(() => {
    if (hold && seen.current?.key === key) return seen.current.entry;
    const entry = lastPrices.entry(key);
    seen.current = { key, entry };
    return entry;
  }, [key, hold]);
  return useSyncExternalStore(hold ? unsubscribed : subscribeIn(lane), read, read);
}

/** Whether any of `keys` has no price yet; redraws only when that answer changes. */
export function useAnyUnpriced(keys: readonly string[]): boolean {
  const joined = keys.join('\n');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const list = useMemo(() => [...keys], [joined]);
  const read = useCallback(() => list.some((k) => lastPrices.entry(k) === undefined), [list]);
  return useSyncExternalStore(subscribe, read, read);
}
