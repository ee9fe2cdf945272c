// The options page against a scripted desktop shell whose events the test sends.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { repaintInterval, updateSettings } from '../../settings/store';
import OptionsPage from './OptionsPage';
import { resetRecordingForTests } from './gexRecording';

let replaying = false;
vi.mock('../../trading/paper', () => ({ isReplay: () => replaying }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Handler = (e: { event: string; payload: unknown }) => void;
let host: HTMLDivElement;
let root: Root;
let calls: { name: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let handlers: Map<string, Set<Handler>>;
let signedIn = true;

const strike = (k: number) => ({
  strike: k,
  call: `SPY   250117C00${k}000`,
  put: `SPY   250117P00${k}000`,
  callStreamer: `.SPY250117C${k}`,
  putStreamer: `.SPY250117P${k}`,
});
const CHAIN = {
  underlying: 'SPY',
  expirations: [
    { date: '2025-01-17', dte: 3, strikes: [495, 500, 505].map(strike) },
    { date: '2025-01-24', dte: 10, strikes: [500].map(strike) },
  ],
};

function shell() {
  window.__LODE__ = {
    label: 'main',
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const a = answers[name];
      return a ? a(args) : null;
    },
    op: async () => null,
    listen: (event: string, h: Handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      const set = handlers.get(event)!;
      set.add(h);
      return () => set.delete(h);
    },
    emit: async () => null,
  } as unknown as typeof window.__LODE__;
}

const send = (event: string, payload: unknown) =>
  act(async () => handlers.get(event)?.forEach((h) => h({ event, payload })));
const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const named = (n: string) => calls.filter((c) => c.name === n).map((c) => c.args);
const text = () => host.textContent ?? '';
const button = (t: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent === t) as HTMLButtonElement | undefined;
const open = async () => {
  await act(async () => root.render(<OptionsPage underlying="SPY" />));
  await flush();
};
const frames = () =>
  send('tasty-opt-frame', {
    quotes: [{ symbol: '.SPY250117C500', bid: 0, ask: 2.5 }],
    greeks: [
      { symbol: '.SPY250117C505', delta: 0.4, volatility: 0.2, gamma: 0.05 },
      { symbol: '.SPY250117P495', delta: -0.3, volatility: 0, gamma: 0.05 },
    ],
    summaries: [
      { symbol: '.SPY250117C505', open_interest: 1000 },
      { symbol: '.SPY250117P495', open_interest: 500 },
    ],
    trades: [
      { symbol: 'SPY', price: 500 },
      { symbol: '.SPY250117C500', price: 3 },
    ],
  });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date('2025-01-14T15:00:10Z'));
  updateSettings({ activeBroker: 'tastytrade', dataRate: 'normal' });
  resetRecordingForTests();
  replaying = false;
  calls = [];
  handlers = new Map();
  signedIn = true;
  answers = {
    oauth_connected: () => signedIn,
    tasty_option_chain: () => CHAIN,
    tasty_option_positions: () => [{ symbol: 'SPY   250117C00500000', qty: 2, avg: 3.1 }],
  };
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete window.__LODE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A frame's redraw waits one repaint interval on a timer; a timer of that interval set after
// it fires after it, however slow the machine.
const redrawn = async () => {
  await act(async () => new Promise((r) => setTimeout(r, repaintInterval())));
};

describe('options page', () => {
  it('outside the desktop app shows only the sign-in prompt', async () => {
    await open();
    expect(host.querySelector('h2')?.textContent).toBe('Options need a tastytrade connection');
    expect(button('Log in with tastytrade')).toBeDefined();
    expect(host.querySelector('table')).toBeNull();
  });

  it('loads the chain, subscribes the visible options and shows live cells, positions and exposure', async () => {
    shell();
    await open();
    expect(named('tasty_options_stream')[0]).toEqual({ symbols: ['SPY'] });
    expect(named('tasty_options_stream').at(-1)?.symbols).toEqual([
      'SPY',
      ...[495, 500, 505].flatMap((k) => [`.SPY250117C${k}`, `.SPY250117P${k}`]),
    ]);
    expect(text()).toContain('loading');
    expect(text()).toContain('SPY 1/17 500C +2 @ 3.10');
    await frames();
    await redrawn();
    expect(host.querySelector('.opt-spot')?.textContent).toBe('500.00');
    expect(text()).toContain('Net GEX');
    expect(host.querySelectorAll('.opt-chain tbody tr')).toHaveLength(3);
    // A put with volatility 0 shows no IV; a bid of 0 shows "-".
    const row495 = [...host.querySelectorAll('.opt-chain tbody tr')][0].querySelectorAll('td');
    expect(row495[7].textContent).toBe('-');
    expect(row495[8].textContent).toBe('-0.30');
    expect(text()).toContain('Call resistance505');
    expect(text()).toContain('Put support495');
  });

  it('records one sample per minute naming the expiration, and prunes once per run', async () => {
    // The clock stands still here, so the minutes and the cut-off are exact however slow the run.
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date('2025-01-14T15:00:10Z'));
    shell();
    answers.series_append = () => null;
    await open();
    await frames();
    await redrawn();
    await frames();
    await redrawn();
    expect(named('series_append')).toHaveLength(1);
    const first = named('series_append')[0];
    expect(first.series).toBe('gex1m');
    expect(first.tMs).toBe(Date.parse('2025-01-14T15:00:00Z'));
    expect(JSON.parse(first.data as string).e).toBe('2025-01-17');
    vi.setSystemTime(new Date('2025-01-14T15:01:05Z'));
    await frames();
    await redrawn();
    expect(named('series_append')).toHaveLength(2);
    expect(named('series_prune')).toHaveLength(1);
    expect(named('series_prune')[0].beforeMs).toBe(Date.parse('2025-01-14T15:00:10Z') - 3 * 86_400_000);
  });

  it("the interval map says when the day's minutes could not be read, and which were left out", async () => {
    shell();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    let answer: () => unknown = () => {
      throw 'invalid UTF-8 in column 1 (data)';
    };
    answers.series_range = () => answer();
    await open();
    await frames();
    await redrawn();
    await act(async () => button('Interval map')!.click());
    await flush();
    expect(named('series_range')).toHaveLength(1);
    const problem = () => host.querySelector('.opt-map-problem')?.textContent ?? null;
    expect(problem()).toBe(
      'The recorded minutes could not be read (invalid UTF-8 in column 1 (data)); trying again in a minute.',
    );
    // The next read answers every point, one marked damaged by the store.
    const sample = JSON.stringify({ s: 500, e: '2025-01-17', r: [[500, 1, -1]] });
    answer = () => [
      { t_ms: Date.parse('2025-01-14T14:58:00Z'), data: sample },
      { t_ms: Date.parse('2025-01-14T14:59:00Z'), data: '{"s":500,\u{FFFD}', damaged: ['data'] },
      { t_ms: Date.parse('2025-01-14T15:00:00Z'), data: sample },
    ];
    await act(async () => vi.advanceTimersByTime(60_000));
    await flush();
    expect(named('series_range')).toHaveLength(2);
    expect(problem()).toBe('1 recorded minute could not be read and is left out of the map.');
    answer = () => [];
    await act(async () => vi.advanceTimersByTime(60_000));
    await flush();
    expect(problem()).toBeNull();
  });

  it('the ticket checks its price, its broker and bar replay before sending', async () => {
    shell();
    answers.tasty_place_option_order = () => null;
    await open();
    await frames();
    await redrawn();
    const cells = [...host.querySelectorAll('.opt-chain tbody tr')][1].querySelectorAll('td');
    await act(async () => (cells[2] as HTMLElement).click()); // bid 0 of the 500 call: sell, empty price
    expect(text()).toContain('Sell');
    const limit = [...host.querySelectorAll<HTMLInputElement>('.opt-ticket input')][1];
    expect(limit.value).toBe('');
    const type = (v: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(limit, v);
        limit.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('1,05');
    expect(text()).toContain('Price must be a plain number like 1.05 (dot decimal, up to 2 places).');
    expect(button('Send sell order')?.disabled).toBe(true);
    await type('1.05');
    expect(button('Send sell order')?.disabled).toBe(false);

    replaying = true;
    await act(async () => button('Send sell order')!.click());
    expect(text()).toContain('Bar replay is running. Live orders are disabled until it ends.');
    expect(named('tasty_place_option_order')).toEqual([]);

    replaying = false;
    await act(async () => updateSettings({ activeBroker: 'paper' }));
    expect(text()).toContain('Your active broker is paper. Options orders route to your live tastytrade account');
    await act(async () => button('Switch to tastytrade')!.click());
    await act(async () => button('Send sell order')!.click());
    await flush();
    expect(named('tasty_place_option_order')).toEqual([
      { occSymbol: 'SPY   250117C00500000', side: 'sell', qty: 1, orderType: 'limit', limitPrice: 1.05 },
    ]);
    expect(text()).toContain('Order sent: sell 1 SPY 1/17 500C');
    expect(host.querySelector('.opt-ticket')).toBeNull();
  });

  it.each([
    'no answer from tastytrade -- the order may have been placed; check your working orders before retrying',
    'order state unknown -- check your tastytrade orders before retrying (timed out)',
  ])('after "%s" the same order cannot be sent again until the ticket is reopened', async (answer) => {
    shell();
    answers.tasty_place_option_order = () => Promise.reject(answer);
    await open();
    await frames();
    await redrawn();
    const ask = () => [...host.querySelectorAll('.opt-chain tbody tr')][1].querySelectorAll('td')[3] as HTMLElement;
    await act(async () => ask().click()); // ask 2.50 of the 500 call: buy
    await act(async () => button('Send buy order')!.click());
    await flush();
    expect(text()).toContain(answer);
    expect(button('Send buy order')?.disabled).toBe(true);
    expect(text()).toContain('This order may already be working at the broker.');
    await act(async () => button('Send buy order')!.click());
    await flush();
    expect(named('tasty_place_option_order')).toHaveLength(1);
    // Reopened: the trader may send again, on purpose.
    await act(async () => button('x')!.click());
    await act(async () => ask().click());
    expect(button('Send buy order')?.disabled).toBe(false);
    answers.tasty_place_option_order = () => Promise.reject('Order rejected: market closed');
    await act(async () => button('Send buy order')!.click());
    await flush();
    expect(named('tasty_place_option_order')).toHaveLength(2);
    // A plain refusal leaves Send enabled.
    expect(button('Send buy order')?.disabled).toBe(false);
  });

  it('a sign-in outcome of another provider changes nothing; a lost sign-in clears the page', async () => {
    shell();
    await open();
    await frames();
    await redrawn();
    await send('oauth-result', { provider: 'coinbase', ok: true });
    await flush();
    expect(host.querySelector('table')).not.toBeNull();
    expect(named('tasty_options_stream_stop')).toEqual([]);
    signedIn = false;
    await send('oauth-result', { provider: 'tastytrade', ok: false });
    await flush();
    expect(named('tasty_options_stream_stop')).toHaveLength(1);
    expect(host.querySelector('h2')?.textContent).toBe('Options need a tastytrade connection');
  });

  it('a failed chain shows its error', async () => {
    shell();
    answers.tasty_option_chain = () => Promise.reject('no option chain for SPY');
    await open();
    expect(host.querySelector('.opt-note.fail')?.textContent).toBe('no option chain for SPY');
  });

  it('closing stops the options stream', async () => {
    shell();
    await open();
    act(() => root.unmount());
    expect(named('tasty_options_stream_stop')).toHaveLength(1);
    root = createRoot(host);
  });
});
