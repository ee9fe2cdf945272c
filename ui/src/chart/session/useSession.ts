// The session status of the view's instrument, recomputed every 30 s and when the
// instrument changes. The ref lets the last-price tag read it every frame without a render.
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Instrument } from '../../market/instruments';
import { marketKind, sessionStatus, type SessionStatus } from './session';

export const SESSION_TICK_MS = 30_000;

export function useSession(inst: Pick<Instrument, 'dbSymbol' | 'group'>): {
  status: SessionStatus | null;
  closed: RefObject<boolean>;
} {
  const kind = marketKind(inst);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), SESSION_TICK_MS);
    return () => clearInterval(t);
  }, [kind]);
  // Walking to the next open or close takes thousands of calendar steps: only when the
  // kind or the 30 s tick changes, not on every render of the view.
  const status = useMemo(() => sessionStatus(kind, now), [kind, now]);
  const closed = useRef(false);
  closed.current = status !== null && !status.open;
  return { status, closed };
}
