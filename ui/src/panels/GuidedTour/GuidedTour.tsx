// The guided tour: a halo around one real element of the screen at a time, with a card that
// explains it. Only the steps whose element is on the page when the tour opens are shown.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { availableSteps, CARD_H_ESTIMATE, findTarget, haloOf, placeCard, tourKey, type Box } from './tour';
import './GuidedTour.css';

export interface GuidedTourProps {
  onClose: () => void;
}

const POLL_MS = 400;

function readRect(target: string): Box | null {
  const el = findTarget(target);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

const sameBox = (a: Box | null, b: Box | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

export default function GuidedTour({ onClose }: GuidedTourProps) {
  // Fixed for the life of this opening: reopening filters again and starts at step 1.
  const steps = useMemo(() => availableSteps((t) => findTarget(t) !== null), []);
  const [index, setIndex] = useState(0);
  const [rect, setRect] = useState<Box | null>(null);
  const [view, setView] = useState(() => ({ W: window.innerWidth, H: window.innerHeight }));
  const [cardH, setCardH] = useState(CARD_H_ESTIMATE);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const nextRef = useRef<HTMLButtonElement | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const step = steps[index];

  // The target's rectangle: at once, every 400 ms and on every resize.
  useEffect(() => {
    if (!step) return;
    const read = () => {
      const r = readRect(step.target);
      setRect((old) => (sameBox(old, r) ? old : r));
      setView((v) =>
        v.W === window.innerWidth && v.H === window.innerHeight ? v : { W: window.innerWidth, H: window.innerHeight },
      );
    };
    read();
    const t = setInterval(read, POLL_MS);
    window.addEventListener('resize', read);
    return () => {
      clearInterval(t);
      window.removeEventListener('resize', read);
    };
  }, [step]);

  // A measured height counts only when it differs from the last by more than 1 px.
  useLayoutEffect(() => {
    const el = cardRef.current;
    if (!el) return;
    const h = el.getBoundingClientRect().height;
    if (h > 0 && Math.abs(h - cardH) > 1) setCardH(h);
  }, [cardH, index, rect, view]);

  const go = useCallback(
    (key: string) => {
      const m = tourKey(key, index, steps.length);
      if (m.kind === 'close') closeRef.current();
      else if (m.kind === 'go') setIndex(m.index);
      return m.kind !== 'none';
    },
    [index, steps.length],
  );

  // While its view is not shown the step waits, out of sight, and leaves the keys alone.
  const shown = rect !== null;
  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' && e.key !== 'Enter' && e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      e.preventDefault();
      e.stopPropagation();
      go(e.key);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [go, shown]);

  useEffect(() => {
    nextRef.current?.focus({ preventScroll: true });
  }, [index]);

  // Nothing to point at: close at once, so the seen key is written as for any close.
  useEffect(() => {
    if (steps.length === 0) closeRef.current();
  }, [steps.length]);
  if (!step || !shown) return null;

  const halo = rect ? haloOf(rect) : null;
  const place = halo ? placeCard(halo, view.W, view.H, cardH) : null;
  const last = index === steps.length - 1;

  return (
    <div className="tour" role="dialog" aria-modal="true" aria-label="Guided tour">
      {halo && place && (
        <>
          <div
            className="tour-halo"
            style={{ transform: `translate(${halo.left}px, ${halo.top}px)`, width: halo.width, height: halo.height }}
          />
          <div
            className="tour-card"
            ref={cardRef}
            style={{ left: place.left, top: place.top, width: place.width, maxHeight: view.H - 20 }}
            data-step={step.target}
          >
            <div className="tour-progress">
              <div className="tour-dots" aria-hidden="true">
                {steps.map((s, i) => (
                  <span
                    key={s.target}
                    className={i === index ? 'tour-dot on' : i < index ? 'tour-dot done' : 'tour-dot'}
                  />
                ))}
              </div>
              <span className="tour-count">
                {index + 1}/{steps.length}
              </span>
            </div>
            <div className="tour-title">{step.title}</div>
            <p className="tour-body">{step.body}</p>
            <div className="tour-actions">
              <button type="button" className="tour-skip" onClick={() => closeRef.current()}>
                Skip
              </button>
              <span className="tour-spacer" />
              {index > 0 && (
                <button type="button" className="btn-ghost" onClick={() => setIndex(index - 1)}>
                  Back
                </button>
              )}
              <button type="button" className="btn-primary" ref={nextRef} onClick={() => go('ArrowRight')}>
                {last ? 'Done' : 'Next'}
              </button>
            </div>
          </div>
        </>
      )}
    </div>
  );
}
