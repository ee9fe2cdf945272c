import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdDemoPrice, resetDemoPricesForTests } from '../../market/demoPrices';
import { findInstrument, type Instrument } from '../../market/instruments';
import { paperAccounts } from '../../trading/paper';
import { setSettingsReader } from '../../trading/paperSettings';
import { orderRouter, resetRouterForTests } from '../../trading/router';
import QuickTrade from './QuickTrade';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ES = findInstrument('ES') as Instrument;
const BTC = findInstrument('PF_XBTUSD') as Instrument;
let host: HTMLDivElement;
let root: Root;
let qty = 1;

function clearPaper() {
  const id = paperAccounts.getActiveId();
  for (const s of paperAccounts.active().openSymbols()) paperAccounts.flatten(s, paperAccounts.active().markOf(s) ?? 1);
  for (const s of ['ES', 'PF_XBTUSD', '6E'])
    for (const o of paperAccounts.pendingFor(s)) paperAccounts.cancelOrder(o.id);
  paperAccounts.reset(id);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  setSettingsReader(() => ({ paperFees: false }));
  resetRouterForTests();
  clearPaper();
  qty = 1;
  host = document.createElement('div');
  host.className = 'chart-pane';
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  resetDemoPricesForTests();
  act(() => root.unmount());
  host.remove();
  clearPaper();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const render = (inst: Instrument, last: number | null) =>
  act(() =>
    root.render(
      <QuickTrade
        instrument={inst}
        book={last === null ? null : { last, bids: [], asks: [] }}
        qty={qty}
        setQty={(q) => (qty = q)}
      />,
    ),
  );
const flush = () => act(() => vi.advanceTimersByTime(20));
const btn = (sel: string) => host.querySelector(sel) as HTMLButtonElement;

describe('quick-trade panel', () => {
  it("shows the position's average with the tick's decimals", () => {
    const E6 = findInstrument('6E') as Instrument;
    orderRouter.mark('6E', 1.08415);
    paperAccounts.trade('6E', 'buy', 2, 1.08415);
    render(E6, 1.08415);
    expect(host.querySelector('.tp-pos span')?.textContent).toBe('+2 @ 1.08415');
  });

  it('places itself under the header once, and a new price alone restyles nothing around it', () => {
    // Under its own chart pane with a symbol header, as in the workspace.
    const pane = document.createElement('div');
    pane.className = 'chart-pane';
    const header = document.createElement('div');
    header.className = 'chart-symhdr';
    const mount = document.createElement('div');
    pane.append(header, mount);
    document.body.appendChild(pane);
    const own = createRoot(mount);
    const draw = (last: number) =>
      act(() =>
        own.render(<QuickTrade instrument={ES} book={{ last, bids: [], asks: [] }} qty={1} setQty={() => {}} />),
      );
    orderRouter.mark('ES', 5000);
    draw(5000);
    expect(pane.style.getPropertyValue('--tp-legend-top')).not.toBe('');
    expect((pane.querySelector('.trade-panel') as HTMLElement).style.top).not.toBe('');
    const watch = new MutationObserver(() => {});
    watch.observe(pane, { attributes: true, subtree: true, attributeFilter: ['style', 'class'] });
    // Nor is the page laid out to measure it: a new price of as many digits takes the same room.
    const reads = vi.spyOn(Element.prototype, 'getBoundingClientRect');
    for (const last of [5000.25, 5000.5, 5001]) {
      orderRouter.mark('ES', last);
      draw(last);
      flush();
    }
    const measured = reads.mock.calls.length;
    const writes = watch.takeRecords().map((m) => `${(m.target as Element).className} ${m.attributeName}`);
    // A price with one more digit may need more room: measured again.
    orderRouter.mark('ES', 10001);
    draw(10001);
    const wider = reads.mock.calls.length - measured;
    watch.disconnect();
    act(() => own.unmount());
    pane.remove();
    expect(writes).toEqual([]);
    expect(measured).toBe(0);
    expect(wider).toBeGreaterThan(0);
  });

  it('draws nothing without a book', () => {
    render(ES, null);
    expect(host.querySelector('.trade-panel')).toBeNull();
  });

  it("never prices itself from a stale book: only a live one's last counts", () => {
    const draw = (stale: boolean) =>
      act(() =>
        root.render(
          <QuickTrade instrument={ES} book={{ last: 5000, bids: [], asks: [], stale }} qty={1} setQty={() => {}} />,
        ),
      );
    draw(true);
    expect(host.querySelector('.trade-panel')).toBeNull();
    draw(false);
    expect(btn('.tp-side.buy').textContent).toBe('5000.25BUY');
  });

  it('offers no price while its chart draws demo bars for a refusing source, and says why', () => {
    const why = 'the chart shows demo bars until Databento serves ES; demo prices are never traded';
    // Long 1 from before, with its restored mark: still no price to trade or flatten at.
    orderRouter.mark('ES', 5000);
    paperAccounts.trade('ES', 'buy', 1, 5000);
    holdDemoPrice('ES', {}, why);
    const demoBook = { last: 1163.58, bids: [], asks: [], synthetic: true, demoPrice: why };
    act(() => root.render(<QuickTrade instrument={ES} book={demoBook} qty={1} setQty={() => {}} />));
    expect(btn('.tp-side.buy').textContent).toBe('—BUY');
    expect(btn('.tp-side.sell').textContent).toBe('—SELL');
    expect(btn('.tp-side.buy').disabled).toBe(true);
    expect(btn('.dom-flat').disabled).toBe(true);
    expect(host.querySelector('.tp-noprice')?.textContent).toBe(`No price to trade at: ${why}.`);
    expect(host.querySelector('.tp-pos')?.textContent).toBe('+1 @ 5000.00Flatten');
    act(() => btn('.tp-side.buy').click());
    expect(paperAccounts.active().position('ES').qty).toBe(1);

    // The source serves: its book carries a real price again.
    resetDemoPricesForTests();
    act(() =>
      root.render(<QuickTrade instrument={ES} book={{ last: 5000, bids: [], asks: [] }} qty={1} setQty={() => {}} />),
    );
    expect(btn('.tp-side.buy').textContent).toBe('5000.25BUY');
    expect(host.querySelector('.tp-noprice')).toBeNull();
  });

  it('buys at the ask, shows the position, and Flatten banks the result', () => {
    orderRouter.mark('ES', 5000);
    render(ES, 5000);
    expect(btn('.tp-side.buy').textContent).toBe('5000.25BUY');
    expect(btn('.tp-side.sell').textContent).toBe('4999.75SELL');
    act(() => btn('.tp-side.buy').click());
    orderRouter.mark('ES', 5010);
    flush();
    expect(host.querySelector('.tp-pos')?.textContent).toBe('+1 @ 5000.25+$488Flatten');
    const before = paperAccounts.activeView()!.summary.realizedPnl;
    act(() => btn('.dom-flat').click());
    flush();
    expect(paperAccounts.activeView()!.summary.realizedPnl - before).toBeCloseTo(487.5);
    expect(host.querySelector('.tp-pos')?.textContent).toBe('Flat+$0');
  });

  it('"Cancel all" takes two entry orders', () => {
    orderRouter.mark('ES', 5000);
    render(ES, 5000);
    act(() => {
      orderRouter.placeOrder('ES', 'buy', 1, 4990, 'limit');
    });
    flush();
    expect(host.querySelector('.tp-cancel-all')).toBeNull();
    act(() => orderRouter.placeOrder('ES', 'buy', 1, 4980, 'limit'));
    flush();
    expect(host.querySelector('.tp-orders-head')?.textContent).toBe('2 workingCancel all');
    act(() => btn('.tp-cancel-all').click());
    expect(paperAccounts.pendingFor('ES')).toEqual([]);
  });

  it('tags only the protective legs SL and TP: a plain sell limit or stop while long is a limit or stop', () => {
    orderRouter.mark('ES', 5000);
    render(ES, 5000);
    act(() => btn('.tp-side.buy').click());
    act(() => orderRouter.placeOrder('ES', 'sell', 1, 5020, 'limit'));
    act(() => orderRouter.placeOrder('ES', 'sell', 1, 4980, 'stop'));
    flush();
    const tags = () =>
      [...host.querySelectorAll('.tp-order')].map(
        (r) => `${r.querySelector('.tp-order-px')?.textContent} ${r.querySelector('.tp-order-tag')?.textContent}`,
      );
    expect(tags()).toEqual(['5020.00 limit', '4980.00 stop']);
    act(() => {
      paperAccounts.setTarget('ES', 5030);
      paperAccounts.setStop('ES', 4970);
    });
    flush();
    expect(tags()).toEqual(expect.arrayContaining(['5020.00 limit', '4980.00 stop', '5030.00 TP', '4970.00 SL']));
    expect(host.querySelectorAll('.tp-order.protective')).toHaveLength(2);
  });

  it('sizes crypto in dollars and by share of the paper account', () => {
    orderRouter.mark('PF_XBTUSD', 60000);
    qty = 0.0001;
    render(BTC, 60000);
    expect(host.querySelector('.tp-qty')?.textContent).toBe('0.0001 BTC');
    const input = host.querySelector('.tp-usd') as HTMLInputElement;
    act(() => {
      input.focus();
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '1000');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(qty).toBe(0.0166);
    const equity = paperAccounts.activeView()!.summary.equity;
    const chip = [...host.querySelectorAll<HTMLButtonElement>('.tp-chip')].find((c) => c.textContent === '10%')!;
    expect(chip.title).toBe(`10% of account ($${Math.round(equity / 10).toLocaleString('en-US')})`);
    act(() => chip.click());
    expect(qty).toBeCloseTo(Math.floor(equity / 10 / 60000 / 0.0001 + 1e-9) * 0.0001, 6);
  });
});
