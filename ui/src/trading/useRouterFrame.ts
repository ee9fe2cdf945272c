// One re-render per animation frame at most, however many router notices arrive.
import { useEffect, useState } from 'react';
import { orderRouter } from './router';

export function useRouterFrame(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    let frame = 0;
    const off = orderRouter.subscribe(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setN((x) => x + 1);
      });
    });
    return () => {
      off();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return n;
}
