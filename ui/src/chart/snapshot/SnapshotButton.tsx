// The toolbar's snapshot menu: "Download image" and "Copy image", with the result shown
// beside the button for a moment.
import { Camera } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  RESULT_MS,
  copySnapshot,
  downloadSnapshot,
  snapshotFileName,
  type SnapshotInput,
  type SnapshotResult,
} from './snapshot';
import './snapshot.css';

/** Its menu's open state is the toolbar's, so the toolbar holds it at the menu layer. */
export function SnapshotButton({
  input,
  open,
  setOpen,
}: {
  input: () => SnapshotInput | null;
  open: boolean;
  setOpen: (open: boolean) => void;
}) {
  const [result, setResult] = useState<SnapshotResult | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node | null)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, setOpen]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const show = (r: SnapshotResult) => {
    setResult(r);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setResult(null), RESULT_MS);
  };
  const run = (kind: 'download' | 'copy') => {
    setOpen(false);
    const i = input();
    if (!i) {
      show('Snapshot failed');
      return;
    }
    const done =
      kind === 'copy' ? copySnapshot(i) : downloadSnapshot(i, snapshotFileName(i.symbol, i.interval, new Date()));
    void done.then(show);
  };

  return (
    <div className="ctb-dd snap" ref={box}>
      <button
        type="button"
        className={open ? 'ctb-btn on' : 'ctb-btn'}
        title="Snapshot the chart"
        aria-label="Snapshot the chart"
        onClick={() => setOpen(!open)}
      >
        <Camera size={14} aria-hidden="true" />
      </button>
      {open && (
        <div className="ctb-menu ctb-menu-right" role="menu">
          <div className="ctb-head">Chart snapshot</div>
          <button type="button" role="menuitem" className="ctb-item" onClick={() => run('download')}>
            Download image
          </button>
          <button type="button" role="menuitem" className="ctb-item" onClick={() => run('copy')}>
            Copy image
          </button>
        </div>
      )}
      {result && (
        <span className="snap-result" role="status">
          {result}
        </span>
      )}
    </div>
  );
}
