// The news badge at the bottom of the stage with its card of the latest relevant events, and
// the popup of one event mark. Titles, reasons and sources are shown as text; addresses
// open only through the shell's opener (or a tab without an opener), and an address that
// could not be opened says why where it was.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useOpener } from '../../bridge/opener';
import { OpenProblem } from '../../kit/OpenProblem';
import { EVENT_CARD_ROWS, EVENT_POPUP_WIDTH, eventColor, eventTimeText, type ChartNewsEvent } from './events';
import { relativeTime } from './marks';
import type { EventMarks } from './useEventMarks';
import './marks.css';

/** Runs `close` on a press outside the element while `on`. */
function useOutsidePress(ref: React.RefObject<HTMLElement | null>, on: boolean, close: () => void): void {
  useEffect(() => {
    if (!on) return;
    const down = (e: PointerEvent) => {
      const el = ref.current;
      if (el && e.target instanceof Node && el.contains(e.target)) return;
      close();
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, [ref, on, close]);
}

function Lightning() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M13 2 4 14h7l-1 8 9-12h-7z" fill="currentColor" />
    </svg>
  );
}

export function NewsBadge<E extends ChartNewsEvent>({ events }: { events: readonly E[] }) {
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const opener = useOpener();
  const { dismiss } = opener;
  const close = useCallback(() => {
    setOpen(false);
    dismiss();
  }, [dismiss]);
  useOutsidePress(wrap, open, close);
  if (events.length === 0) return null;
  const now = Date.now() / 1000;
  return (
    // Order widgets keep clear of the badge: it stands over the plot's lower middle.
    <div ref={wrap} className="cv-news" data-keepout data-holds-menu={open ? '' : undefined}>
      {open && (
        <div className="cv-news-card" role="dialog" aria-label="Latest updates">
          <div className="cv-news-head">Latest updates</div>
          <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
          <div className="cv-news-rows">
            {events.slice(0, EVENT_CARD_ROWS).map((e) => (
              <button
                key={e.id}
                type="button"
                className="cv-news-row"
                title={e.reason || e.title}
                onClick={() => {
                  if (e.url) opener.open(e.url);
                }}
              >
                <span className="cv-news-dot" style={{ background: eventColor(e.category) }} />
                <span className="cv-news-text">
                  <span className="cv-news-meta">
                    {relativeTime(now - e.time)}
                    {e.source ? ` · ${e.source}` : ''}
                  </span>
                  <span className="cv-news-title">{e.title}</span>
                </span>
              </button>
            ))}
          </div>
          <button
            type="button"
            className="cv-news-more"
            onClick={() => {
              setOpen(false);
              window.dispatchEvent(new Event('lodestone:show-news'));
            }}
          >
            More events
          </button>
        </div>
      )}
      <button
        type="button"
        className={open ? 'cv-news-badge on' : 'cv-news-badge'}
        title="Latest updates"
        aria-label="Latest updates"
        aria-pressed={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        <Lightning />
      </button>
    </div>
  );
}

export function EventPopupView<E extends ChartNewsEvent>({ marks }: { marks: EventMarks<E> }) {
  const box = useRef<HTMLDivElement>(null);
  const { popup, setPopup } = marks;
  const opener = useOpener();
  const { dismiss } = opener;
  const onClose = useCallback(() => {
    setPopup(null);
    dismiss();
  }, [setPopup, dismiss]);
  // Another event's popup starts without the last one's answer.
  const shown = popup?.event.id;
  useEffect(() => dismiss(), [shown, dismiss]);
  useOutsidePress(box, popup !== null, onClose);
  if (!popup) return null;
  const e = popup.event;
  return (
    <div
      ref={box}
      className="cv-event-pop"
      role="dialog"
      aria-label={e.title}
      style={{ left: popup.x - EVENT_POPUP_WIDTH / 2, width: EVENT_POPUP_WIDTH }}
    >
      <div className="cv-event-top">
        <span className="cv-news-dot" style={{ background: eventColor(e.category) }} />
        <span className="cv-event-cat">{e.category}</span>
        <span className="cv-event-time">{eventTimeText(e.time)}</span>
        <button type="button" className="cv-event-x" title="Close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="cv-event-title">{e.title}</div>
      {e.reason && <div className="cv-event-reason">{e.reason}</div>}
      <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
      {(e.source || e.url) && (
        <div className="cv-event-foot">
          <span className="cv-event-src">{e.source ?? ''}</span>
          {e.url && (
            <button
              type="button"
              className="cv-event-read"
              onClick={() => {
                // The popup stays up when the story could not be opened, to say why.
                if (e.url) opener.open(e.url, onClose);
              }}
            >
              Read →
            </button>
          )}
        </div>
      )}
    </div>
  );
}
