import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findInstrument, type Instrument } from '../../market/instruments';
import PositionsPanel, { REFRESH_MS } from './PositionsPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const AAPL: Instrument = { ...(findInstrument('ES') as Instrument), symbol: 'AAPL', dbSymbol: 'stock:AAPL' };
const ES = findInstrument('ES') as Instrument;

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let calls: [string, Record<string, unknown>][];
let host: HTMLDivElement;
let root: Root;

const POSITIONS = [
  {
    symbol: 'AAPL',
    qty: 10,
    side: 'long',
    avg_entry: 180,
    current_price: 187.5,
    unrealized_pl: 75,
    unrealized_plpc: 0.0417,
  },
  {
    symbol: 'TSLA',
    qty: 3,
    side: 'short',
    avg_entry: 200,
    current_price: 210,
    unrealized_pl: -30,
    unrealized_plpc: -0.05,
  },
];
const ORDERS = [
  { id: 'o1', symbol: 'MSFT', side: 'buy', qty: 2, order_type: 'limit', limit_price: 400.5, status: 'new' },
  { id: 'o2', symbol: 'NVDA', side: 'sell', qty: 1, order_type: 'market', limit_price: null, status: 'new' },
];

function defaults(paperMode = true, live = true): Record<string, Handler> {
  return {
    alpaca_status: () => ({ paper_connected: true, live_connected: live, paper_mode: paperMode }),
    alpaca_account: () => ({ equity: 100250.4, cash: 50000, buying_power: 200000, paper: paperMode }),
    alpaca_positions: () => POSITIONS,
    alpaca_orders: () => ORDERS,
    alpaca_quote: () => ({ last: 187.5, change: 1, change_pct: 0.5, bid: 187.4, ask: 187.6 }),
    alpaca_set_mode: () => null,
    alpaca_close_position: () => ({}),
    alpaca_cancel_order: () => ({}),
    alpaca_place_order: (a) => ({ ...a, status: 'accepted', id: 'n1' }),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  handlers = defaults();
  (window as { __LODE__?: unknown }).__LODE__ = {
    label: 'main',
    invoke: (name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) return Promise.reject(`no ${name}`);
      try {
        const v = h(args);
        return v instanceof Promise ? v : Promise.resolve(v);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => () => {},
  };
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as { __LODE__?: unknown }).__LODE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const names = () => calls.map((c) => c[0]);
const text = () => host.textContent ?? '';
const button = (label: string) =>
  [...host.querySelectorAll('button')].find(
    (b) => b.textContent === label || b.getAttribute('aria-label') === label,
  ) as HTMLButtonElement | undefined;
const click = async (b: Element | undefined) => {
  expect(b).toBeTruthy();
  await act(async () => (b as HTMLElement).click());
};
const type = async (input: HTMLInputElement, value: string) => {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
};
const mount = async (inst = AAPL, openBroker = () => {}) =>
  act(async () => root.render(<PositionsPanel connected instrument={inst} openBrokerPicker={openBroker} />));

describe('PositionsPanel', () => {
  it('without a connection offers the broker panel and calls nothing', async () => {
    const open = vi.fn();
    await act(async () => root.render(<PositionsPanel connected={false} instrument={AAPL} openBrokerPicker={open} />));
    expect(text()).toBe('PositionsNo broker connected.Connect Alpaca');
    await click(button('Connect Alpaca'));
    expect(open).toHaveBeenCalledOnce();
    expect(calls).toEqual([]);
  });

  it('shows the account, positions and working orders and refreshes every 8 s', async () => {
    await mount();
    expect(text()).toContain('Equity$100,250');
    expect(text()).toContain('Buying power$200,000');
    expect(text()).toContain('Open P&L$45.00');
    const rows = [...host.querySelectorAll('.apos-table tbody tr')].map((r) =>
      [...r.querySelectorAll('td')].map((c) => c.textContent),
    );
    expect(rows).toEqual([
      ['AAPL L', '10', '180.00', '187.50', '$75.00 +4.17%', '✕'],
      ['TSLA S', '3', '200.00', '210.00', '-$30.00 -5.00%', '✕'],
      ['MSFT', 'buy', '2', 'limit 400.5', '✕'],
      ['NVDA', 'sell', '1', 'market', '✕'],
    ]);
    expect(button('Cancel sell order for NVDA')).toBeTruthy();
    const before = names().filter((n) => n === 'alpaca_account').length;
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(names().filter((n) => n === 'alpaca_account').length).toBe(before + 1);
  });

  it('a failed refresh keeps the rows under the error', async () => {
    await mount();
    handlers.alpaca_orders = () => {
      throw 'Alpaca is unreachable';
    };
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(host.querySelector('.apos-error')?.textContent).toBe('Alpaca is unreachable');
    expect(host.querySelectorAll('.apos-table tbody tr')).toHaveLength(4);
  });

  it.each([
    ['Live with no live pair opens the broker panel', true, false, 'Live', [], 1],
    ['Live with a live pair switches', true, true, 'Live', [{ paper: false }], 0],
    ['Paper while paper does nothing', true, true, 'Paper', [], 0],
    ['Paper from live switches back', false, true, 'Paper', [{ paper: true }], 0],
  ])('mode switch: %s', async (_name, paperMode, livePair, target, sent, opened) => {
    handlers = defaults(paperMode, livePair);
    const open = vi.fn();
    await mount(AAPL, open);
    handlers.alpaca_status = () => ({ paper_connected: true, live_connected: livePair, paper_mode: !paperMode });
    await click(button(target));
    expect(calls.filter((c) => c[0] === 'alpaca_set_mode').map((c) => c[1])).toEqual(sent);
    expect(open).toHaveBeenCalledTimes(opened);
  });

  it.each([
    ['paper asks nothing and closes', true, null, true],
    ['live declined sends nothing', false, false, false],
    ['live accepted closes', false, true, true],
  ])('close: %s', async (_name, paperMode, answer, closes) => {
    handlers = defaults(paperMode);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer === true);
    await mount();
    await click(button('Close AAPL position at market'));
    expect(confirm).toHaveBeenCalledTimes(answer === null ? 0 : 1);
    if (answer !== null)
      expect(confirm).toHaveBeenCalledWith(
        'Close your entire AAPL position at market? This places a real-money order.',
      );
    expect(calls.filter((c) => c[0] === 'alpaca_close_position')).toEqual(
      closes ? [['alpaca_close_position', { symbol: 'AAPL' }]] : [],
    );
  });

  it('a row shows · while its cancel runs and the failure afterwards', async () => {
    let fail: (e: unknown) => void = () => {};
    handlers.alpaca_cancel_order = () => new Promise((_, rej) => (fail = rej));
    await mount();
    await click(button('Cancel buy order for MSFT'));
    expect(button('Cancel buy order for MSFT')?.textContent).toBe('·');
    expect(button('Cancel buy order for MSFT')?.disabled).toBe(true);
    expect(button('Cancel sell order for NVDA')?.disabled).toBe(false);
    await act(async () => fail('order not found'));
    expect(button('Cancel buy order for MSFT')?.textContent).toBe('✕');
    expect(host.querySelector('.apos-error')?.textContent).toBe('order not found');
  });

  it('a chart that is not a stock cannot be traded here', async () => {
    await mount(ES);
    expect(host.querySelector('.apos-ticket')?.textContent).toBe(
      'Not tradable on Alpaca. Chart a US stock or ETF to trade it here.',
    );
    expect(names()).not.toContain('alpaca_quote');
  });
});

describe('OrderTicket', () => {
  const review = () => host.querySelector('.apos-review') as HTMLButtonElement;

  it('reviews a paper limit order and places it once on a double click', async () => {
    let release: () => void = () => {};
    handlers.alpaca_place_order = (a) =>
      new Promise((res) => (release = () => res({ ...a, qty: 2, status: 'accepted', id: 'n1' })));
    await mount();
    const [qty] = host.querySelectorAll<HTMLInputElement>('.apos-fields input');
    await type(qty, '2.7');
    const select = host.querySelector('select') as HTMLSelectElement;
    await act(async () => {
      select.value = 'limit';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(review().disabled).toBe(true);
    const limit = host.querySelectorAll<HTMLInputElement>('.apos-fields input')[1];
    expect(limit.placeholder).toBe('187.50');
    await type(limit, '186');
    expect(review().textContent).toBe('Review buy 2 AAPL');
    expect(text()).toContain('Est $372.00');
    await click(review());
    const dialog = host.querySelector('.apos-dialog') as HTMLElement;
    expect(dialog.querySelector('h3')?.textContent).toBe('Confirm paper order');
    expect(dialog.textContent).toContain('AccountPaperSidebuySymbolAAPLQty2TypeLimit $186.00Est cost$372.00');
    const place = button('Place order') as HTMLButtonElement;
    await act(async () => {
      place.click();
      place.click();
    });
    expect(button('Placing…')?.disabled).toBe(true);
    await act(async () => release());
    expect(calls.filter((c) => c[0] === 'alpaca_place_order').map((c) => c[1])).toEqual([
      { symbol: 'AAPL', side: 'buy', qty: 2, orderType: 'limit', limitPrice: 186, tif: 'day' },
    ]);
    expect(host.querySelector('.apos-dialog')).toBeNull();
    expect(host.querySelector('.apos-result')?.textContent).toBe('BUY 2 AAPL · accepted · paper');
  });

  it('a live order says so, sends limitPrice null for market, and a rejection keeps the overlay', async () => {
    handlers = defaults(false);
    handlers.alpaca_place_order = () => {
      throw 'insufficient buying power';
    };
    await mount();
    await click(button('Sell'));
    await click(review());
    const dialog = host.querySelector('.apos-dialog') as HTMLElement;
    expect(dialog.classList.contains('live')).toBe(true);
    expect(dialog.querySelector('h3')?.textContent).toBe('Confirm LIVE order');
    expect(dialog.textContent).toContain('This uses your real Alpaca money.');
    await click(button('Place LIVE order'));
    expect(calls.filter((c) => c[0] === 'alpaca_place_order').map((c) => c[1])).toEqual([
      { symbol: 'AAPL', side: 'sell', qty: 1, orderType: 'market', limitPrice: null, tif: 'day' },
    ]);
    expect(host.querySelector('.apos-dialog')).not.toBeNull();
    expect(host.querySelector('.apos-result')?.textContent).toBe('Order rejected. insufficient buying power');
    await click(host.querySelector('.apos-overlay') ?? undefined);
    expect(host.querySelector('.apos-dialog')).toBeNull();
  });

  it.each([
    [
      'a live connect behind the panel: the overlay and the line say LIVE',
      true,
      false,
      true,
      'Confirm LIVE order',
      'LIVE',
    ],
    ['the backend back in paper: both say paper', false, true, false, 'Confirm paper order', 'paper'],
  ])('%s', async (_name, mountPaper, nowPaper, answeredLive, heading, mode) => {
    handlers = defaults(mountPaper);
    await mount();
    // The mode changes in the backend after the panel read it (the broker card connects live).
    handlers.alpaca_status = () => ({ paper_connected: true, live_connected: true, paper_mode: nowPaper });
    handlers.alpaca_place_order = (a) => ({ ...a, status: 'accepted', id: 'n1', live: answeredLive });
    await click(review());
    expect(host.querySelector('.apos-dialog h3')?.textContent).toBe(heading);
    await click(button(answeredLive ? 'Place LIVE order' : 'Place order'));
    expect(host.querySelector('.apos-result')?.textContent).toBe(`BUY 1 AAPL · accepted · ${mode}`);
  });

  it('the placed line follows the order answer, not the mode read at mount', async () => {
    await mount(); // paper at mount, and the overlay read before the answer
    handlers.alpaca_place_order = (a) => ({ ...a, status: 'accepted', id: 'n1', live: true });
    await click(review());
    await click(button('Place order'));
    expect(host.querySelector('.apos-result')?.textContent).toBe('BUY 1 AAPL · accepted · LIVE');
  });

  it.each([
    'order state unknown -- check your Alpaca orders before retrying (Alpaca returned 502 Bad Gateway)',
    'no answer from tastytrade -- the order may have been placed; check your working orders before retrying',
  ])('after "%s" the order is held until the working orders are read again', async (answer) => {
    handlers.alpaca_place_order = () => Promise.reject(answer);
    await mount();
    await click(review());
    await click(button('Place order'));
    expect(host.querySelector('.apos-result')?.textContent).toBe(`Order state unknown. ${answer}`);
    expect(text()).toContain('This order may already be working at the broker.');
    expect(host.querySelector('.apos-dialog')).toBeNull();
    expect(review().disabled).toBe(true);
    await act(async () => review().click());
    expect(host.querySelector('.apos-dialog')).toBeNull();
    expect(calls.filter((c) => c[0] === 'alpaca_place_order')).toHaveLength(1);
    // The working orders are read afresh and shown: the trader may decide again.
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(review().disabled).toBe(false);
    expect(text()).not.toContain('This order may already be working at the broker.');
  });

  it('an order of unknown fate closes the review: the refreshed orders show and a new send needs a new review', async () => {
    // Left open, the overlay covered the working orders, and the refresh that releases the
    // hold turned its Place button back on under the pointer that had just pressed it.
    handlers.alpaca_place_order = () =>
      Promise.reject('order state unknown -- check your Alpaca orders before retrying (timed out)');
    await mount();
    await click(review());
    await click(button('Place order'));
    expect(host.querySelector('.apos-dialog')).toBeNull();
    expect(text()).toContain('Order state unknown.');
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(button('Place order')).toBeUndefined();
    expect(calls.filter((c) => c[0] === 'alpaca_place_order')).toHaveLength(1);
  });

  it('a refusal does not hold the order', async () => {
    handlers.alpaca_place_order = () => Promise.reject('insufficient buying power');
    await mount();
    await click(review());
    await click(button('Place order'));
    expect((button('Place order') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each(['-3', 'abc', '0.5', ''])('quantity %j cannot be reviewed', async (q) => {
    await mount();
    await type(host.querySelector<HTMLInputElement>('.apos-fields input')!, q);
    expect(review().disabled).toBe(true);
  });
});
