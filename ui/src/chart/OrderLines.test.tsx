// @vitest-environment jsdom
// The order-line overlay against a stand-in chart (price = 200 - y): what it draws for paper
// and for a brokerage, when its frame loop runs, and the editor's apply.
import type { Chart } from 'klinecharts';
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import type { Instrument } from '../market/instruments';
import { FLAT, type BrokerAdapter, type WorkingOrder } from '../trading/orders';
import { paperAccounts } from '../trading/paper';
import { setSettingsReader, type SettingsBag } from '../trading/paperSettings';
import { resetRouterForTests, setAdapters } from '../trading/router';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { settle } from './hookHarness';
import OrderLines from './OrderLines';

const frames = vi.fn();
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
  frames();
  return setTimeout(() => cb(0), 16) as unknown as number;
});
vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));

const inst: Instrument = { symbol: 'ES', name: 'E-mini', dbSymbol: 'ES.v.0', group: 'Index', tick: 0.25, pv: 50 };

let settings: SettingsBag = {};
let refs: ChartRefs;
let root: Root;
let host: HTMLDivElement;
let notices: string[] = [];
let stop = () => {};

function mount(show = true) {
  act(() =>
    root.render(createElement(OrderLines, { refs, instrument: inst, show, hasBars: true, measureAxis: () => {} })),
  );
}

function alpacaStub(orders: WorkingOrder[]): BrokerAdapter {
  const no = async () => true;
  return {
    name: 'alpaca',
    label: 'Alpaca',
    refreshesAfterCommand: true,
    refresh: async () => {},
    position: (s) => (s === 'ES' ? { qty: 10, avg: 100 } : { ...FLAT }),
    holdings: () => [],
    connected: async () => true,
    pendingFor: (s) => orders.filter((o) => o.symbol === s),
    market: async () => 'sent' as const,
    order: no,
    cancel: no,
    replace: no,
    flatten: async () => 'sent' as const,
    bracket: no,
    setTarget: no,
    setStop: no,
    orderBracket: no,
  };
}

beforeEach(() => {
  settings = { paperFees: false, activeBroker: 'paper' };
  setSettingsReader(() => settings);
  resetRouterForTests();
  if (paperAccounts.replaying) paperAccounts.endReplay();
  for (const o of paperAccounts.pendingFor('ES')) paperAccounts.cancelOrder(o.id);
  paperAccounts.flatten('ES', 100);
  paperAccounts.reset(paperAccounts.getActiveId());
  frames.mockClear();
  notices = [];
  stop = onNotify((t) => notices.push(t));
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  refs = createChartRefs(inst, 1);
  refs.display.current = [{ time: 1_700_000_000, open: 100, high: 101, low: 99, close: 100, volume: 1 }];
  refs.chart.current = {
    convertToPixel: (p: { value: number }) => ({ x: 10, y: 200 - p.value }),
    convertFromPixel: (c: Array<{ y: number }>) => [{ value: 200 - c[0].y }],
  } as unknown as Chart;
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  stop();
  resetRouterForTests();
  setSettingsReader(null);
  vi.restoreAllMocks();
});

const texts = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);

describe('order lines', () => {
  it('draws nothing and runs no loop while showOrdersOnChart is off', async () => {
    paperAccounts.mark('ES', 100);
    paperAccounts.placeOrder('ES', 'buy', 1, 99, 'limit');
    mount(false);
    await settle(50);
    expect(host.querySelector('.olines')).toBeNull();
    expect(frames).not.toHaveBeenCalled();
  });

  it('runs no frame loop without orders or a position', async () => {
    mount();
    await settle(50);
    expect(host.querySelectorAll('.oline, .posline')).toHaveLength(0);
    expect(frames).not.toHaveBeenCalled();
  });

  it('paper: an entry with size and kind buttons, grips, the position with its result, and exit ghosts', async () => {
    paperAccounts.mark('ES', 100);
    paperAccounts.trade('ES', 'buy', 2, 98);
    paperAccounts.mark('ES', 100);
    paperAccounts.placeOrder('ES', 'buy', 1, 99, 'limit', { bracketTp: 104 });
    paperAccounts.placeOrder('ES', 'sell', 1, 102, 'limit');
    mount();
    await settle(20);
    expect(frames).toHaveBeenCalled();
    const buy = host.querySelector('.oline.buy') as HTMLElement;
    expect(buy.style.top).toBe('101px');
    expect(texts('.oline.buy .oline-seg')).toEqual(['1', 'Limit']);
    // The entry with an attached exit offers no grips; the sell offers both and a projection.
    expect(host.querySelectorAll('.oline.buy .bkt-grip')).toHaveLength(0);
    expect(texts('.oline.sell .bkt-grip')).toEqual(['TP', 'SL']);
    expect(texts('.oline.sell .oline-proj')).toEqual(['+$200']);
    expect(texts('.posline .posline-label')).toEqual(['LONG 2 @ 98.00']);
    expect(texts('.posline .posline-pnl')).toEqual(['+$200']);
    expect(texts('.oline.tp.ghost .oline-label')).toEqual(['TP']);
    expect(texts('.oline.tp.ghost .oline-proj')).toEqual(['+$250']);
  });

  it('a brokerage: labels, cancel and close only', async () => {
    setAdapters([
      alpacaStub([{ id: 'a1', accountId: 'alpaca', symbol: 'ES', side: 'buy', qty: 10, price: 99, kind: 'limit' }]),
    ]);
    settings.activeBroker = 'alpaca';
    mount();
    await settle(20);
    expect(texts('.oline .oline-label')).toEqual(['BUY LIMIT 10']);
    expect(host.querySelectorAll('.oline-seg, .bkt-grip, .ghost')).toHaveLength(0);
    expect(texts('.oline button')).toEqual(['✕']);
    expect(texts('.posline button')).toEqual(['✕']);
    host.querySelector('.oline-widget')?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    await settle(0);
    expect(host.querySelector('.ctx-menu')).toBeNull();
  });

  it('the editor applies a size change through the risk check and refuses a blocked one', async () => {
    paperAccounts.mark('ES', 100);
    const id = paperAccounts.placeOrder('ES', 'buy', 1, 99, 'limit');
    mount();
    await settle(20);
    const widget = host.querySelector('.oline.buy .oline-widget') as HTMLElement;
    act(() => {
      widget.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 50, clientY: 100 }));
    });
    expect(texts('.ctx-label')).toEqual(['Buy limit · working']);
    const size = host.querySelector('input[aria-label="Order size"]') as HTMLInputElement;
    const setValue = (el: HTMLInputElement, v: string) => {
      const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
      proto?.set?.call(el, v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    act(() => setValue(size, '60'));
    act(() => (host.querySelector('.ctx-item') as HTMLButtonElement).click());
    expect(paperAccounts.pendingFor('ES').find((o) => o.id === id)?.qty).toBe(1);
    expect(notices).toEqual(['Order blocked']);
    await settle(150);
    act(() => {
      (host.querySelector('.oline.buy .oline-widget') as HTMLElement).dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, clientX: 50, clientY: 100 }),
      );
    });
    act(() => setValue(host.querySelector('input[aria-label="Order size"]') as HTMLInputElement, '3'));
    act(() => (host.querySelector('.ctx-item') as HTMLButtonElement).click());
    expect(paperAccounts.pendingFor('ES').find((o) => o.id === id)?.qty).toBe(3);
  });
});
