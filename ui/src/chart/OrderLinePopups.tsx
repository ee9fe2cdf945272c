// The pop-ups of a paper order line: the right-click editor (price and, for an entry, size),
// the quantity pop-up (typed, stepped or picked from a grid) and the limit/stop switch. Each
// applies through the paper edits, which run the router's checks first.
import type { Dispatch, SetStateAction } from 'react';
import type { PricedOrder } from '../trading/orders';
import { ActivePaper } from '../trading/paper';
import { orderRouter } from '../trading/router';
import { applyEditor, applyQty, fmtInc, kindWord, qtyGrid, type EditDeps, type EditTarget } from './orderLines';

export interface EditorState {
  x: number;
  y: number;
  id: string;
  price: string;
  size: string;
}
export interface QtyPopState {
  x: number;
  y: number;
  id: string;
  text: string;
}
export interface KindPopState {
  x: number;
  y: number;
  id: string;
}

const paperEdits: EditDeps = {
  riskCheck: (s, o, ctx) => orderRouter.riskCheck(s, o, ctx),
  repriceCheck: (s, id, p) => orderRouter.repriceCheck(s, id, p),
  updateOrder: (id, p, k) => ActivePaper.updateOrder(id, p, k),
  updateOrderQty: (id, q) => ActivePaper.updateOrderQty(id, q),
  setTarget: (s, p) => ActivePaper.setTarget(s, p),
  setStop: (s, p) => ActivePaper.setStop(s, p),
  paperContext: (s) => ({ positionQty: ActivePaper.position(s).qty, mark: ActivePaper.markOf(s) }),
};

export function OrderEditor({
  order: edited,
  editor,
  setEditor,
  target,
}: {
  order: PricedOrder;
  editor: EditorState;
  setEditor: (e: EditorState | null) => void;
  target: EditTarget;
}) {
  const applyEdit = () => {
    applyEditor(edited, editor.price, editor.size, target, paperEdits);
    setEditor(null);
  };
  return (
    <div className="ctx-menu" style={{ left: editor.x, top: editor.y }}>
      <div className="ctx-label">
        {edited.oco !== undefined
          ? edited.kind === 'limit'
            ? 'Take-profit'
            : 'Stop-loss'
          : `${edited.side === 'sell' ? 'Sell' : 'Buy'} ${edited.kind}`}{' '}
        · working
      </div>
      <label className="ctx-edit">
        <span>Price</span>
        <input
          aria-label="Order price"
          autoFocus
          value={editor.price}
          onChange={(e) => setEditor({ ...editor, price: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') applyEdit();
            else if (e.key === 'Escape') setEditor(null);
          }}
        />
      </label>
      {edited.oco === undefined && (
        <label className="ctx-edit">
          <span>Size</span>
          <input
            aria-label="Order size"
            value={editor.size}
            onChange={(e) => setEditor({ ...editor, size: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') applyEdit();
              else if (e.key === 'Escape') setEditor(null);
            }}
          />
        </label>
      )}
      <button type="button" className="ctx-item" onClick={applyEdit}>
        Apply changes
      </button>
      {edited.oco === undefined && (
        <button
          type="button"
          className="ctx-item sell"
          onClick={() => {
            orderRouter.cancelOrder(edited.id);
            setEditor(null);
          }}
        >
          Cancel order
        </button>
      )}
    </div>
  );
}

export function QtyPopup({
  order: sized,
  pop: qtyPop,
  setPop: setQtyPop,
  target,
}: {
  order: PricedOrder;
  pop: QtyPopState;
  setPop: Dispatch<SetStateAction<QtyPopState | null>>;
  target: EditTarget;
}) {
  const step = target.step;
  const setQty = (o: PricedOrder, want: number) => {
    const now = applyQty(o, want, target, paperEdits);
    setQtyPop((p) => (p ? { ...p, text: fmtInc(now, step) } : p));
  };
  return (
    <div className="ctx-menu qty-pop" style={{ left: qtyPop.x, top: qtyPop.y }}>
      <div className="ctx-label">Quantity</div>
      <input
        aria-label="Quantity"
        autoFocus
        value={qtyPop.text}
        onChange={(e) => setQtyPop({ ...qtyPop, text: e.target.value })}
        onKeyDown={(e) => {
          const typed = Number(qtyPop.text);
          const base = Number.isFinite(typed) && typed > 0 ? typed : sized.qty;
          if (e.key === 'Enter') {
            applyQty(sized, typed, target, paperEdits);
            setQtyPop(null);
          } else if (e.key === 'Escape') setQtyPop(null);
          else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            setQty(sized, base + (e.key === 'ArrowUp' ? step : -step));
          }
        }}
      />
      <div className="qty-row">
        <button type="button" className="ctx-item" onClick={() => setQty(sized, sized.qty - step)}>
          −
        </button>
        <button type="button" className="ctx-item" onClick={() => setQty(sized, sized.qty + step)}>
          +
        </button>
      </div>
      <div className="qty-grid">
        {qtyGrid(step).map((q) => (
          <button type="button" key={q} className="ctx-item" onClick={() => setQty(sized, q)}>
            {fmtInc(q, step)}
          </button>
        ))}
      </div>
    </div>
  );
}

export function KindPopup({
  order: kinded,
  pop: kindPop,
  close,
}: {
  order: PricedOrder;
  pop: KindPopState;
  close: () => void;
}) {
  return (
    <div className="ctx-menu kind-pop" style={{ left: kindPop.x, top: kindPop.y }}>
      {(['limit', 'stop'] as const).map((k) => (
        <button
          type="button"
          key={k}
          className={`ctx-item${kinded.kind === k ? ' on' : ''}`}
          onClick={() => {
            if (k !== kinded.kind) ActivePaper.updateOrder(kinded.id, kinded.price, k);
            close();
          }}
        >
          {kindWord(k)}
        </button>
      ))}
    </div>
  );
}
