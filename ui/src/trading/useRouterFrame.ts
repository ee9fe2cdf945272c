// One re-render per live frame at most, however many router notices arrive: the router
// tells of every price mark, and the views that follow it draw with the other live views.
import { useEffect, useState } from 'react';
import { inLiveFrame } from '../settings/liveFrame';
import { orderRouter } from './router';

export function useRouterFrame(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    let alive = true;
    const run = () => {
      if (alive) setN((x) => x + 1);
    };
    const off = orderRouter.subscribe(() => inLiveFrame(run));
    return () => {
      alive = false;
      off();
    };
  }, []);
  return n;
}
