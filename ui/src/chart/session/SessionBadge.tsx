// The closed-market badge of the chart header: a moon that, hovered or focused, tells when
// the market opens again, how much of the closed time has passed, and the exchange's zone.
import { Moon } from 'lucide-react';
import { useState } from 'react';
import { durationText, type SessionStatus } from './session';
import './session.css';

export function SessionBadge({ status }: { status: SessionStatus | null }) {
  const [hover, setHover] = useState(false);
  if (!status || status.open) return null;
  const pct = Math.round(status.closedProgress * 100);
  return (
    <span
      className="cv-closed"
      tabIndex={0}
      role="img"
      aria-label="Market closed. Hover for the reopen countdown."
      data-market-closed
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setHover(true)}
      onBlur={() => setHover(false)}
    >
      <Moon size={13} aria-hidden />
      {hover && (
        <span className="cv-closed-card" role="tooltip">
          <span className="cv-closed-text">
            This market is closed. It opens in <b>{durationText(status.minsToOpen)}</b>.
          </span>
          <span className="cv-closed-bar">
            <span className="cv-closed-fill" style={{ width: `${pct}%` }} />
          </span>
          <span className="cv-closed-zone">Exchange timezone: {status.tzLabel}</span>
        </span>
      )}
    </span>
  );
}
