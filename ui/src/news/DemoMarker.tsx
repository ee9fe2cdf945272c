// The marker a view shows while it draws demo content inside the program: which content,
// and the reason the live call gave (its error, or that it came back empty).
import { useSyncExternalStore } from 'react';
import { insideShell } from '../bridge/bridge';
import { EMPTY_REASON, fallbackReason, watchFallbacks } from './liveOrDemo';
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

/** A panel's status dot: green "Live", or grey "Demo" while the panel shows demo content. */
export function StatusDot({ className, demo }: { className: string; demo: boolean }) {
  return demo ? (
    <span className={`${className} demo-dot`} title="Demo: the live source did not answer" data-demo-dot />
  ) : (
    <span className={className} title="Live" />
  );
}

/** The reason a view gives for its demo: a failure's own text is for the log, the view says `unreachable`. */
export function plainReason(reason: string, unreachable: string): string {
  return reason === EMPTY_REASON ? reason : unreachable;
}
