// Pointer-drag mechanics shared by pane moves, the side-panel resize and the chart grid's
// cell moves and dividers: an optional 5 px start threshold, a drag cursor, no text
// selection and pointer capture while active.

export const DRAG_THRESHOLD_PX = 5;

export interface DragOptions {
  /** Press point; when given the drag activates only 5 px (straight line) away from it. */
  threshold?: { x: number; y: number };
  cursor: string;
  onActivate?: () => void;
  onMove?: (e: PointerEvent) => void;
  onEnd?: (activated: boolean) => void;
}

export interface DragHandle {
  /** Removes the listeners and restores the page without calling the end step. */
  abandon(): void;
}

export function startDrag(grip: HTMLElement, pointerId: number, opts: DragOptions): DragHandle {
  let active = false;
  let done = false;
  let savedCursor = '';
  let savedSelect = '';
  const root = document.documentElement;

  const activate = () => {
    active = true;
    opts.onActivate?.();
    savedCursor = root.style.cursor;
    savedSelect = document.body.style.userSelect;
    root.style.cursor = opts.cursor;
    document.body.style.userSelect = 'none';
    try {
      grip.setPointerCapture(pointerId);
    } catch {
      // a synthetic or already-released pointer cannot be captured; moves still arrive on the window
    }
  };

  const move = (e: PointerEvent) => {
    if (done) return;
    if (!active) {
      const t = opts.threshold;
      if (t && Math.hypot(e.clientX - t.x, e.clientY - t.y) < DRAG_THRESHOLD_PX) return;
      activate();
    }
    opts.onMove?.(e);
  };

  const cleanup = () => {
    if (done) return false;
    done = true;
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    if (active) {
      root.style.cursor = savedCursor;
      document.body.style.userSelect = savedSelect;
      try {
        if (grip.hasPointerCapture?.(pointerId)) grip.releasePointerCapture(pointerId);
      } catch {
        // already released
      }
    }
    return true;
  };

  function up() {
    if (cleanup()) opts.onEnd?.(active);
  }

  // Events on the (capturing) grip bubble up to the window, so the window alone listens.
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
  if (!opts.threshold) activate();

  return { abandon: () => void cleanup() };
}
