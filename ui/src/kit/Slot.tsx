// Where a lazily loaded module is drawn: its fallback while the module arrives.
import { Suspense, type ReactNode } from 'react';

/** "Loading…" centred in grey while a module arrives. */
export function Loading({ text = 'Loading…' }: { text?: string }) {
  return <div className="loading">{text}</div>;
}

export function Slot({ children, fallback }: { children: ReactNode; fallback?: ReactNode }) {
  return <Suspense fallback={fallback === undefined ? <Loading /> : fallback}>{children}</Suspense>;
}
