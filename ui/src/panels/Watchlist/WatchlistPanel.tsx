// The Watchlist side panel: the watched instruments in named sections with their last
// price and change, an add box, collapse and rename, a context menu, and rows dragged
// between sections. The watch list itself is the shell's; the sections are this panel's.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';
import { keepCorrupt, readText, writeText } from '../../kit/persist';
import { lastPrices } from '../../market/lastPrice';
import { useAnyUnpriced, useLastPrice } from '../../market/useLastPrice';
import { inLiveFrame } from '../../settings/liveFrame';
import type { Instrument } from '../../market/instruments';
import { formatPct, tickDecimals } from '../../market/priceFormat';
import SymbolSearch from '../../market/SymbolSearch';
import {
  COLLAPSED_KEY,
  SECTIONS_KEY,
  buildSections,
  canRemoveSection,
  moveSymbol,
  moveToSection,
  readCollapsed,
  readSections,
  reconcile,
  renameSection,
  sectionId,
  sectionSymbols,
  showHeads,
  type DropTarget,
  type WatchSection,
} from './watchlist';
import './watchlist.css';

export interface WatchlistPanelProps {
  /** The watched instruments, in watch-list order. */
  instruments: Instrument[];
  /** The focused cell's symbol. */
  active: string;
  onPick: (instrument: Instrument) => void;
  add: (instrument: Instrument) => void;
  remove: (symbol: string) => void;
  setOrder: (symbols: string[]) => void;
}

const store = { read: readText, keepCorrupt };
/** How long a row's price stays lit after it changed. */
const FLASH_MS = 500;
const newId = () => sectionId(Date.now());
/** Why a row's Last is "—": no source has priced the symbol in this run. */
export const NO_PRICE =
  '— : no live price yet. Prices come from a live feed or a market-data key (Settings → Market data); charts of such a symbol show demo bars.';

interface Lift {
  symbol: string;
  startY: number;
  height: number;
  width: number;
  left: number;
  grab: number;
  pointerId: number;
  started: boolean;
  y: number;
}

type Menu = { x: number; y: number; symbol?: string; section?: string };

export default function WatchlistPanel(p: WatchlistPanelProps) {
  // The panel itself redraws only when whether a symbol lacks a price changes; each row
  // follows its own symbol's price.
  const unpriced = useAnyUnpriced(p.instruments.map((i) => i.dbSymbol));
  const [built] = useState(() => {
    const stored = readSections(store);
    if (stored) return { sections: stored, fresh: false };
    const made = buildSections(p.instruments, newId);
    writeText(SECTIONS_KEY, JSON.stringify(made));
    return { sections: made, fresh: true };
  });
  const [sections, setSections] = useState<WatchSection[]>(built.sections);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => readCollapsed(store));
  const [renaming, setRenamingState] = useState<{ id: string; text: string } | null>(null);
  // Read by the end of an edit, so an Escape followed by the field's blur applies nothing.
  const renamingRef = useRef<{ id: string; text: string } | null>(null);
  const setRenaming = (r: { id: string; text: string } | null) => {
    renamingRef.current = r;
    setRenamingState(r);
  };
  const [menu, setMenu] = useState<Menu | null>(null);
  const [lift, setLift] = useState<Lift | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const liftRef = useRef<Lift | null>(null);
  const targetRef = useRef<DropTarget | null>(null);
  const suppressClick = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  const view = reconcile(sections, p.instruments);
  const byId = new Map(p.instruments.map((i) => [i.symbol, i] as const));

  // Built sections set the watch-list order once, right after the first display.
  const { setOrder } = p;
  useEffect(() => {
    if (built.fresh) setOrder(sectionSymbols(reconcile(built.sections, p.instruments)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const commit = (next: WatchSection[]) => {
    setSections(next);
    writeText(SECTIONS_KEY, JSON.stringify(next));
    p.setOrder(sectionSymbols(next));
  };
  const toggleCollapsed = (id: string) => {
    const next = new Set(collapsed);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setCollapsed(next);
    writeText(COLLAPSED_KEY, JSON.stringify([...next]));
  };
  const endRename = (apply: boolean) => {
    const r = renamingRef.current;
    setRenaming(null);
    if (!apply || !r) return;
    const name = r.text.trim();
    const old = view.find((s) => s.id === r.id);
    if (name !== '' && old && name !== old.name) commit(renameSection(view, r.id, name));
  };
  const addSection = () => {
    const s = { id: newId(), name: 'New section', symbols: [] };
    commit([...view, s]);
    setRenaming({ id: s.id, text: s.name });
  };
  const removeSection = (id: string) => {
    if (canRemoveSection(view, id)) commit(view.filter((s) => s.id !== id));
  };

  useEffect(() => {
    if (!menu) return;
    const down = (e: PointerEvent) => {
      if (!(e.target as Element).closest?.('.ctx-menu')) setMenu(null);
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, [menu]);

  const onContext = (e: ReactMouseEvent) => {
    e.preventDefault();
    const el = root.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    const t = e.target as Element;
    const row = t.closest<HTMLElement>('[data-wlsym]');
    const head = t.closest<HTMLElement>('[data-wlsec]');
    const x = Math.min(e.clientX - box.left + el.scrollLeft, Math.max(8, box.width - 210));
    const y = Math.min(e.clientY - box.top + el.scrollTop, el.scrollTop + Math.max(8, box.height - 230));
    setMenu({ x, y, symbol: row?.dataset.wlsym, section: row ? undefined : head?.dataset.wlsec });
  };

  // ---- row drag ----
  const onRowDown = (symbol: string) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('.wl-x')) return;
    const r = e.currentTarget.getBoundingClientRect();
    const l: Lift = {
      symbol,
      startY: e.clientY,
      height: r.height,
      width: r.width,
      left: r.left,
      grab: e.clientY - r.top,
      pointerId: e.pointerId,
      started: false,
      y: e.clientY,
    };
    liftRef.current = l;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // synthetic pointers cannot be captured
    }
  };
  const onRowMove = (e: ReactPointerEvent<HTMLElement>) => {
    const l = liftRef.current;
    if (!l || l.pointerId !== e.pointerId) return;
    if (!l.started && Math.abs(e.clientY - l.startY) < 5) return;
    const next = { ...l, started: true, y: e.clientY };
    liftRef.current = next;
    setLift(next);
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const row = under?.closest<HTMLElement>('[data-wlsym]');
    const head = under?.closest<HTMLElement>('[data-wlsec]');
    let t: DropTarget | null = targetRef.current;
    if (row && row.dataset.wlsym && row.dataset.wlsym !== l.symbol) {
      const rr = row.getBoundingClientRect();
      t = { kind: 'row', symbol: row.dataset.wlsym, after: e.clientY > rr.top + rr.height / 2 };
    } else if (head && head.dataset.wlsec) t = { kind: 'head', section: head.dataset.wlsec };
    targetRef.current = t;
    setTarget(t);
  };
  const endDrag = (move: boolean) => {
    const l = liftRef.current;
    const t = targetRef.current;
    liftRef.current = null;
    targetRef.current = null;
    setLift(null);
    setTarget(null);
    if (!l?.started) return;
    suppressClick.current = true;
    if (move && t && !(t.kind === 'row' && t.symbol === l.symbol)) commit(moveSymbol(view, l.symbol, t));
  };

  // Where the gap opens: above a row, or below a section's last row.
  const gapAt = (() => {
    if (!lift?.started || !target || target.kind !== 'row') return null;
    const sec = view.find((s) => s.symbols.includes(target.symbol));
    if (!sec) return null;
    const rest = sec.symbols.filter((s) => s !== lift.symbol);
    const idx = rest.indexOf(target.symbol) + (target.after ? 1 : 0);
    return idx >= rest.length ? { below: rest[rest.length - 1] } : { above: rest[idx] };
  })();

  // What a row's events do, read through one stable object so that a row whose own inputs
  // did not change is not drawn again when the panel is.
  const rowActs = useRef<RowActs>(null as unknown as RowActs);
  rowActs.current = {
    down: (sym, e) => onRowDown(sym)(e),
    move: onRowMove,
    end: endDrag,
    open: (inst) => {
      if (suppressClick.current) {
        suppressClick.current = false;
        return;
      }
      p.onPick(inst);
    },
    remove: (sym) => p.remove(sym),
  };

  const heads = showHeads(view, renaming !== null);
  const menuSection = menu?.section ? view.find((s) => s.id === menu.section) : undefined;

  useLayoutEffect(() => {
    if (renaming) root.current?.querySelector<HTMLInputElement>('.wl-sec-rename')?.focus();
  }, [renaming?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="wl" ref={root} onContextMenu={onContext}>
      <div className="panel-head">Watchlist</div>
      <div className="wl-add">
        <SymbolSearch placeholder="Add symbol…" onPick={p.add} />
      </div>
      <div className="wl-cols">
        <span>Symbol</span>
        <span>Last</span>
        <span />
      </div>
      {p.instruments.length === 0 && <div className="wl-empty">No symbols yet. Search above to add.</div>}
      {unpriced && <div className="wl-note">{NO_PRICE}</div>}
      {view.map((sec) => {
        const isCollapsed = heads && collapsed.has(sec.id);
        const isTarget = target?.kind === 'head' && target.section === sec.id;
        return (
          <div className="wl-sec" key={sec.id}>
            {heads &&
              (renaming?.id === sec.id ? (
                <input
                  className="wl-sec-rename"
                  aria-label="Section name"
                  value={renaming.text}
                  onChange={(e) => setRenaming({ id: sec.id, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') endRename(true);
                    else if (e.key === 'Escape') endRename(false);
                  }}
                  onBlur={() => endRename(true)}
                />
              ) : (
                <div className={isTarget ? 'wl-sec-head droptarget' : 'wl-sec-head'} data-wlsec={sec.id}>
                  <button type="button" className="wl-sec-toggle" onClick={() => toggleCollapsed(sec.id)}>
                    <span className="wl-sec-caret">{isCollapsed ? '▸' : '▾'}</span>
                    <span className="wl-sec-name">{sec.name}</span>
                  </button>
                  <button
                    type="button"
                    className="wl-sec-act"
                    title="Rename section"
                    onClick={() => setRenaming({ id: sec.id, text: sec.name })}
                  >
                    ✎
                  </button>
                  {canRemoveSection(view, sec.id) && (
                    <button
                      type="button"
                      className="wl-sec-act"
                      title="Remove empty section"
                      onClick={() => removeSection(sec.id)}
                    >
                      ×
                    </button>
                  )}
                </div>
              ))}
            {!isCollapsed &&
              sec.symbols.map((sym) => {
                const inst = byId.get(sym);
                if (!inst) return null;
                const lifted = lift?.started && lift.symbol === sym;
                return (
                  <Row
                    key={sym}
                    inst={inst}
                    active={sym === p.active}
                    lifted={!!lifted}
                    gapAbove={gapAt?.above === sym ? lift?.height : undefined}
                    gapBelow={gapAt?.below === sym ? lift?.height : undefined}
                    acts={rowActs}
                  />
                );
              })}
          </div>
        );
      })}
      {lift?.started && (
        <div
          className="wl-ghost"
          style={{ top: lift.y - lift.grab, left: lift.left, width: lift.width, height: lift.height }}
        >
          <span className="wl-ticker">{lift.symbol}</span>
          <span className="wl-name">{byId.get(lift.symbol)?.name}</span>
        </div>
      )}
      {menu && (
        <div className="ctx-menu" style={{ left: menu.x, top: menu.y }} role="menu">
          {menu.symbol && (
            <>
              {view
                .filter((s) => !s.symbols.includes(menu.symbol as string))
                .map((s) => (
                  <button
                    type="button"
                    key={s.id}
                    className="ctx-item"
                    onClick={() => {
                      setMenu(null);
                      commit(moveToSection(view, menu.symbol as string, s.id));
                    }}
                  >
                    Move {menu.symbol} to {s.name}
                  </button>
                ))}
              <button
                type="button"
                className="ctx-item sell"
                onClick={() => {
                  setMenu(null);
                  p.remove(menu.symbol as string);
                }}
              >
                Remove {menu.symbol} from watchlist
              </button>
              <div className="ctx-sep" />
            </>
          )}
          {menuSection && (
            <>
              <button
                type="button"
                className="ctx-item"
                onClick={() => {
                  setMenu(null);
                  setRenaming({ id: menuSection.id, text: menuSection.name });
                }}
              >
                Rename section
              </button>
              {canRemoveSection(view, menuSection.id) && (
                <button
                  type="button"
                  className="ctx-item"
                  onClick={() => {
                    setMenu(null);
                    removeSection(menuSection.id);
                  }}
                >
                  Remove empty section
                </button>
              )}
              <div className="ctx-sep" />
            </>
          )}
          <button
            type="button"
            className="ctx-item"
            onClick={() => {
              setMenu(null);
              addSection();
            }}
          >
            Add section
          </button>
        </div>
      )}
    </div>
  );
}

interface RowActs {
  down: (symbol: string, e: ReactPointerEvent<HTMLElement>) => void;
  move: (e: ReactPointerEvent<HTMLElement>) => void;
  end: (move: boolean) => void;
  open: (inst: Instrument) => void;
  remove: (symbol: string) => void;
}

interface RowProps {
  inst: Instrument;
  active: boolean;
  lifted: boolean;
  /** The drag gap opened above or below this row, in pixels. */
  gapAbove?: number;
  gapBelow?: number;
  acts: RefObject<RowActs>;
}

/** One watched instrument; drawn again only when its own inputs or its own price change. */
const Row = memo(function Row(r: RowProps) {
  const sym = r.inst.symbol;
  const p = useLastPrice(r.inst.dbSymbol, 'list');
  const pct = lastPrices.changePercent(r.inst.dbSymbol);
  const flash = p && p.last > p.prev ? ' flash-up' : p && p.last < p.prev ? ' flash-down' : '';
  const lit = useFlash(p?.last);
  const style =
    r.gapAbove !== undefined
      ? { marginTop: r.gapAbove }
      : r.gapBelow !== undefined
        ? { marginBottom: r.gapBelow }
        : undefined;
  const acts = r.acts;
  return (
    <div
      className={`wl-row${r.active ? ' active' : ''}${r.lifted ? ' wl-lifted' : ''}`}
      data-wlsym={sym}
      style={style}
      onPointerDown={(e) => acts.current.down(sym, e)}
      onPointerMove={(e) => acts.current.move(e)}
      onPointerUp={() => acts.current.end(true)}
      onPointerCancel={() => acts.current.end(false)}
      onClick={() => acts.current.open(r.inst)}
    >
      <div className="wl-sym">
        <span className="wl-ticker">{sym}</span>
        <span className="wl-name">{r.inst.name}</span>
      </div>
      <div className="wl-quote">
        <span className={`wl-last${flash}${lit ? ' lit' : ''}`}>
          {p ? p.last.toFixed(tickDecimals(r.inst.tick)) : <span title={NO_PRICE}>—</span>}
        </span>
        {pct !== undefined && <span className={pct >= 0 ? 'wl-pct up' : 'wl-pct down'}>{formatPct(pct)}</span>}
      </div>
      <button
        type="button"
        className="wl-x"
        title="Remove"
        onClick={(e) => {
          e.stopPropagation();
          acts.current.remove(sym);
        }}
      >
        ×
      </button>
    </div>
  );
});

/**
 * Whether a row's price is lit: for half a second after each new price, the half-second
 * restarting with every price. The light goes on and off as two plain style changes, drawn
 * in the live frames, rather than as a fade that would repaint the row on every frame.
 */
function useFlash(last: number | undefined): boolean {
  const seen = useRef(last);
  const litUntil = useRef(0);
  const [, wake] = useReducer((n: number) => n + 1, 0);
  const now = Date.now();
  if (last !== seen.current) {
    if (seen.current !== undefined && last !== undefined) litUntil.current = now + FLASH_MS;
    seen.current = last;
  }
  const left = litUntil.current - now;
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => inLiveFrame(wake, 'list'), left);
    return () => clearTimeout(t);
  });
  return left > 0;
}
