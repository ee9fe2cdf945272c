// The marker a view shows while it draws demo content inside the program: which content,
// and the reason the live call gave (its error, or that it came back empty).
import { useSyncExternalStore } from 'react';
import { insideShell } from '../bridge/bridge';
import { fallbackReason, watchFallbacks } from './liveOrDemo';
import './demoMarker.css';

/** Why the named loader last fell back to its demo, inside the shell; undefined otherwise. */
export function useDemoReason(name: string): string | undefined {
  return useSyncExternalStore(watchFallbacks, () => (insideShell() ? fallbackReason(name) : undefined));
}

export function DemoMarker({ what, reason }: { what: string; reason: string }) {
  return (
    <div className="demo-marker" role="status" data-demo-reason>
      <span className="demo-badge">DEMO</span>
      <span>
        {what} — {reason}
      </span>
    </div>
  );
}
