// The compare chips at the left of the chart toolbar, and "+ vs" with the symbol search.
import { useEffect, useRef } from 'react';
import SymbolSearch from '../../market/SymbolSearch';
import { COMPARE_COLORS, COMPARE_MAX } from './compare';
import type { CompareApi } from './useCompare';
import './compare.css';

/** Its menu's open state is the toolbar's, so the toolbar holds it at the menu layer. */
export function CompareChips({
  api,
  open,
  setOpen,
}: {
  api: CompareApi;
  open: boolean;
  setOpen: (open: boolean) => void;
}) {
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node | null)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, setOpen]);

  return (
    <div className="cmp">
      {api.list.map((i, k) => {
        const color = COMPARE_COLORS[k + 1];
        return (
          <span key={i.dbSymbol} className="cmp-chip" style={{ borderColor: color }}>
            <span className="cmp-dot" style={{ background: color }} />
            {i.symbol}
            <button
              type="button"
              className="cmp-x"
              aria-label={`Remove ${i.symbol}`}
              onClick={() => api.remove(i.dbSymbol)}
            >
              ×
            </button>
          </span>
        );
      })}
      {api.list.length < COMPARE_MAX && (
        <div className="ctb-dd" ref={box}>
          <button
            type="button"
            className={open ? 'ctb-btn on' : 'ctb-btn'}
            title="Compare a symbol"
            onClick={() => setOpen(!open)}
          >
            + vs
          </button>
          {open && (
            <div className="ctb-menu cmp-menu">
              <SymbolSearch
                placeholder="Compare symbol…"
                onPick={(pick) => {
                  api.add(pick);
                  setOpen(false);
                }}
              />
            </div>
          )}
        </div>
      )}
    </div>
  );
}
