// The top bar's arrangement picker: a miniature of the current arrangement that opens the
// list of all seven.
import { useEffect, useRef, useState } from 'react';
import { ARRANGEMENTS, arrangement } from './grid';
import './grid.css';

export interface GridPickerProps {
  layout: string;
  onPick: (id: string) => void;
}

/** A cols × rows drawing of filled rectangles, 22 × 16 with a 1.6 gap. */
export function Miniature({ cols, rows }: { cols: number; rows: number }) {
  const W = 22;
  const H = 16;
  const G = 1.6;
  const w = (W - G * (cols - 1)) / cols;
  const h = (H - G * (rows - 1)) / rows;
  const rects = [];
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < cols; c++)
      rects.push(<rect key={`${r}-${c}`} x={c * (w + G)} y={r * (h + G)} width={w} height={h} rx={1.2} />);
  return (
    <svg className="grid-mini" width={W} height={H} viewBox={`0 0 ${W} ${H}`} aria-hidden="true">
      {rects}
    </svg>
  );
}

export default function GridPicker({ layout, onPick }: GridPickerProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const cur = arrangement(layout);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);
  return (
    <div className="grid-picker" ref={ref}>
      <button
        type="button"
        className={`tb-btn topbtn grid-btn${cur.id !== '1' ? ' active' : ''}`}
        title="Chart layout"
        aria-label="Chart layout"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Miniature cols={cur.cols} rows={cur.rows} />
      </button>
      {open && (
        <div className="grid-pop" role="menu">
          {ARRANGEMENTS.map((a) => (
            <button
              type="button"
              key={a.id}
              role="menuitem"
              className={a.id === cur.id ? 'grid-opt active' : 'grid-opt'}
              onClick={() => {
                onPick(a.id);
                setOpen(false);
              }}
            >
              <Miniature cols={a.cols} rows={a.rows} />
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
