// The chart's own right-click menu and the lines of the symbol's price alerts. The menu acts
// on the price under the pointer: back to the live edge, copy it, set an alert there and,
// with the paper broker (or during a replay), place a paper order through the risk check.
// While the symbol has no real price (its bars are a demo picture) it offers no order and
// says why, as the order panels do.
import { useCallback, useEffect, useState } from 'react';
import { alertEngine } from '../../alerts/alerts';
import { noPriceLine } from '../../market/demoPrices';
import { ActivePaper, isReplay } from '../../trading/paper';
import { orderRouter } from '../../trading/router';
import type { ChartRefs } from '../chartRefs';
import { priceAt } from '../panePrice';
import { formatPrice, menuOrderKind, placeInStage, roundToTick } from './marks';

export interface ChartMenuState {
  x: number;
  y: number;
  price: number;
}

export interface ChartMenuItem {
  label: string;
  /** Absent for a line that only tells something. */
  run?(): void;
  /** A separator goes before this item. */
  sepBefore?: boolean;
}

export interface ChartMenuOptions {
  /** True when a drawing's menu took the last right click. */
  tookRightClick(): boolean;
  /** The broker orders are routed to ("paper", "kraken", …). */
  activeBroker: string;
  qty: number;
  /** Runs when the menu opens, so the view's other menus can close. */
  onOpen?(): void;
}

export interface ChartMenuApi {
  menu: ChartMenuState | null;
  items: ChartMenuItem[];
  close(): void;
}

// Room the menu is given before it is measured: wide enough for its longest item.
export const CHART_MENU_SIZE = { width: 210, height: 190 };

/** The menu's items for a price; the paper items only where paper orders may be placed. */
export function chartMenuItems(
  price: number,
  deps: {
    tick: number;
    qty: number;
    paperAllowed: boolean;
    referenceClose: number;
    /** Why the symbol has no real price to order at, if so. */
    noPrice?: string;
    resetView(): void;
    copy(text: string): void;
    addAlert(price: number): void;
    order(side: 'buy' | 'sell', kind: 'limit' | 'stop'): void;
  },
): ChartMenuItem[] {
  const text = formatPrice(price, deps.tick);
  const items: ChartMenuItem[] = [
    { label: 'Reset chart view', run: deps.resetView },
    { label: `Copy price ${text}`, run: () => deps.copy(text) },
    { label: `Set alert at ${text}`, run: () => deps.addAlert(price), sepBefore: true },
  ];
  if (deps.paperAllowed && deps.noPrice !== undefined) {
    items.push({ label: noPriceLine(deps.noPrice), sepBefore: true });
  } else if (deps.paperAllowed) {
    (['buy', 'sell'] as const).forEach((side, i) => {
      const kind = menuOrderKind(side, price, deps.referenceClose);
      const word = side === 'buy' ? 'Buy' : 'Sell';
      items.push({
        label: `${word} ${kind} ${deps.qty} @ ${text}`,
        run: () => deps.order(side, kind),
        sepBefore: i === 0,
      });
    });
  }
  return items;
}

export function useChartMenu(refs: ChartRefs, options: ChartMenuOptions): ChartMenuApi {
  const [menu, setMenu] = useState<ChartMenuState | null>(null);
  const { tookRightClick, onOpen } = options;
  const close = useCallback(() => setMenu(null), []);

  // The stage's context menu: a drawing's menu wins; elsewhere the price under the pointer.
  useEffect(() => {
    const stage = refs.dom.stage.current;
    if (!stage) return;
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      if (tookRightClick()) {
        setMenu(null);
        return;
      }
      // Order lines, tags and open menus sit over the chart and have menus of their own.
      if (!refs.dom.surface.current?.contains(e.target as Node | null)) return;
      const chart = refs.chart.current;
      if (!chart) return;
      const r = stage.getBoundingClientRect();
      const x = e.clientX - r.left;
      const y = e.clientY - r.top;
      const raw = priceAt(chart, y);
      if (raw === null) return;
      const price = roundToTick(raw, refs.inst.current.tick);
      const at = placeInStage(x, y, CHART_MENU_SIZE, { width: stage.clientWidth, height: stage.clientHeight });
      onOpen?.();
      setMenu({ x: at.left, y: at.top, price });
    };
    stage.addEventListener('contextmenu', onContext);
    return () => stage.removeEventListener('contextmenu', onContext);
  }, [refs, tookRightClick, onOpen]);

  // Any click anywhere closes it (its own items too, after they ran), and so does a blur.
  useEffect(() => {
    if (!menu) return;
    const shut = () => setMenu(null);
    const t = setTimeout(() => document.addEventListener('click', shut), 0);
    window.addEventListener('blur', shut);
    return () => {
      clearTimeout(t);
      document.removeEventListener('click', shut);
      window.removeEventListener('blur', shut);
    };
  }, [menu]);

  const inst = refs.inst.current;
  const paperAllowed = options.activeBroker === 'paper' || isReplay();
  // The current bar: the replay bar (as far as it is revealed) during a replay, else the last one-minute bar.
  const bars = refs.replay.current ? refs.display.current : refs.bars.current;
  const referenceClose = bars.length > 0 ? bars[bars.length - 1].close : 0;
  const items = menu
    ? chartMenuItems(menu.price, {
        tick: inst.tick,
        qty: options.qty,
        paperAllowed,
        referenceClose,
        noPrice: orderRouter.noPriceReason(inst.symbol),
        resetView: () => {
          try {
            refs.chart.current?.scrollToRealTime();
          } catch {
            // the chart is gone
          }
        },
        copy: (text) => {
          void navigator.clipboard?.writeText(text).catch(() => undefined);
        },
        addAlert: (price) => {
          alertEngine.add(inst.symbol, price);
        },
        order: (side, kind) => {
          // The menu only offers these with paper or a replay; a later broker switch is checked again.
          if (!(options.activeBroker === 'paper' || isReplay())) return;
          const order = { side, qty: options.qty, price: menu.price, kind };
          const context = { positionQty: ActivePaper.position(inst.symbol).qty, mark: ActivePaper.markOf(inst.symbol) };
          if (!orderRouter.riskCheck(inst.symbol, order, context)) return;
          ActivePaper.placeOrder(inst.symbol, side, options.qty, menu.price, kind);
        },
      })
    : [];
  return { menu, items, close };
}
