// @vitest-environment jsdom
// The cloud paper relay: which orders it holds, when it syncs, how relay fills are booked,
// the start-up hold and the status line. The backend is a scripted invoke; the paper broker
// is the real one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { PaperAccounts } from '../paper/manager';
import { DAY1, setUpBrokerHarness } from '../paper/testkit';
import type { PaperOrder } from '../paper/types';
import { ACCOUNTS_KEY } from '../paper/storage';
import { refusal } from '../paper/schema';
import { damageSeen, localStore, onDamagedStore } from '../../kit/persist';
import {
  APPLIED_KEY,
  fillKey,
  isEligible,
  NO_KEY_TEXT,
  RelayClient,
  UNREACHABLE_TEXT,
  type RelaySettings,
} from './relay';

let clock = DAY1;
const { mk, notices } = setUpBrokerHarness(
  () => ({ paperFees: false }) as SettingsBag,
  () => clock,
);

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function harness(m: PaperAccounts, opts: { settings?: Partial<RelaySettings>; answers?: Record<string, Answer> } = {}) {
  const settings: RelaySettings = { cloudPaper: true, activeBroker: 'paper', ...opts.settings };
  const settingsListeners = new Set<() => void>();
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const answers: Record<string, Answer> = {
    relay_key_present: true,
    relay_sync: { status: 200 },
    relay_state: { status: 200, fills: [] },
    relay_ack: { status: 200 },
    ...opts.answers,
  };
  const warnings: unknown[][] = [];
  const client = new RelayClient({
    invoke: (name, args = {}) => {
      calls.push({ name, args });
      const a = answers[name];
      try {
        const v = typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
        return v instanceof Promise ? v : Promise.resolve(v);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    paper: {
      allPending: () => m.allPending(),
      subscribe: (l) => m.subscribe(l),
      fillRestingAt: (id, qty, price, key) => m.fillRestingAt(id, qty, price, key),
      setTriggerHold: (hold) => {
        m.triggerHold = hold;
      },
    },
    settings: () => settings,
    subscribeSettings: (l) => {
      settingsListeners.add(l);
      return () => settingsListeners.delete(l);
    },
    applied: localStore,
    notify: (title, text) => notices.push([title, text]),
    warn: (...a) => warnings.push(a),
    now: () => clock,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
  });
  const syncs = () => calls.filter((c) => c.name === 'relay_sync');
  const acks = () => calls.filter((c) => c.name === 'relay_ack').map((c) => c.args.id);
  const changeSettings = (patch: Partial<RelaySettings>) => {
    Object.assign(settings, patch);
    for (const l of settingsListeners) l();
  };
  return { client, calls, answers, syncs, acks, warnings, settings, changeSettings };
}

// Advances fake time and the clock the relay and the broker read together.
async function advance(ms: number) {
  clock += ms;
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  localStorage.clear();
  clock = DAY1;
  vi.useFakeTimers({ now: DAY1 });
});
afterEach(() => vi.useRealTimers());

describe('eligibility', () => {
  const order = (o: Partial<PaperOrder>): PaperOrder => ({
    id: 'o',
    accountId: 'a',
    symbol: 'PF_XBTUSD',
    side: 'buy',
    qty: 1,
    price: 1,
    kind: 'limit',
    ...o,
  });
  it.each([
    ['PF_XBTUSD limit', order({}), true],
    ['PF_ETHUSD stop', order({ symbol: 'PF_ETHUSD', kind: 'stop' }), true],
    ['ES', order({ symbol: 'ES' }), false],
    ['a protective leg', order({ oco: 'g1' }), false],
    ['the replay account', order({ accountId: 'replay' }), false],
    ['PF_XBTUSDT', order({ symbol: 'PF_XBTUSDT' }), false],
    ['lower case', order({ symbol: 'PF_xbtUSD' }), false],
  ])('%s', (_what, o, yes) => expect(isEligible(o)).toBe(yes));
});

describe('syncing', () => {
  it('ticks every 100 ms for 30 s: a change is sent within 10 s, a standing set never again', async () => {
    const m = mk();
    const h = harness(m);
    h.client.start();
    await advance(2_100);
    expect(h.syncs()).toHaveLength(1); // the start-up pass, empty
    expect(h.syncs()[0].args.orders).toEqual([]);
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const placedAt = clock;
    let sentAt: number | undefined;
    for (let t = 0; t < 300; t++) {
      m.mark('PF_XBTUSD', 60000 + (t % 7));
      await advance(100);
      if (sentAt === undefined && h.syncs().length === 2) sentAt = clock;
    }
    expect(sentAt).toBeDefined();
    expect(sentAt! - placedAt).toBeLessThanOrEqual(10_000);
    expect(h.syncs()).toHaveLength(2);
    expect(h.syncs()[1].args.orders).toEqual([
      { id, symbol: 'PF_XBTUSD', side: 'buy', kind: 'limit', qty: 1, price: 50000 },
    ]);
  });

  it('a quiet change goes out 2 s after it; ES and protective legs never', async () => {
    const m = mk();
    const h = harness(m);
    h.client.start();
    await advance(50);
    m.placeOrder('ES', 'buy', 1, 4000, 'limit');
    await advance(3000);
    expect(h.syncs()).toHaveLength(1);
    const id = m.placeOrder('PF_ETHUSD', 'sell', 2, 5000, 'stop');
    await advance(1900);
    expect(h.syncs()).toHaveLength(1);
    await advance(200);
    expect(h.syncs()).toHaveLength(2);
    expect((h.syncs()[1].args.orders as { id: string }[]).map((o) => o.id)).toEqual([id]);
    m.cancelOrder(id);
    await advance(2100);
    expect(h.syncs()[2].args.orders).toEqual([]);
  });

  it('turning the relay off sends one empty sync', async () => {
    const m = mk();
    const h = harness(m);
    h.client.start();
    m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    await advance(2500);
    const before = h.syncs().length;
    h.changeSettings({ cloudPaper: false });
    await advance(0);
    expect(
      h
        .syncs()
        .slice(before)
        .map((c) => c.args.orders),
    ).toEqual([[]]);
    m.placeOrder('PF_XBTUSD', 'buy', 1, 49000, 'limit');
    await advance(POLL());
    expect(h.syncs()).toHaveLength(before + 1);
  });
});

function POLL() {
  return 61_000;
}

describe('relay fills', () => {
  const fill = (id: string, over: Record<string, unknown> = {}) => ({
    id,
    symbol: 'PF_XBTUSD',
    side: 'buy',
    qty: 1,
    fillPrice: 49990,
    filledAt: new Date(2026, 11, 5, 21, 5).getTime(),
    ...over,
  });

  it('books on the order’s own account at the fill price, once, and acknowledges', async () => {
    const m = mk();
    const a = m.getActiveId();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const b = m.add({ name: 'B', rules: { startBalance: 50000 } });
    m.setActive(b);
    const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id), fill(id)] } } });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(a)!.position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 49990 });
    expect(m.brokers.get(b)!.position('PF_XBTUSD').qty).toBe(0);
    expect(m.allPending()).toEqual([]);
    expect(notices).toContainEqual(['Filled while you were away', 'buy 1 PF_XBTUSD at 49990 (9:05 PM, paper cloud)']);
    expect(m.tradesToday(a)).toBe(1);
    expect(h.acks()).toEqual([id, id]);
    // The second copy is a fill of its own; its order rests no more, so it books nothing.
    expect(JSON.parse(localStorage.getItem(APPLIED_KEY)!)).toEqual([fillKey(fill(id), id), fillKey(fill(id), id, 1)]);
    // Pulled again (the acknowledgement was lost): booked nothing more, acknowledged again.
    await advance(POLL());
    expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(1);
    expect(h.acks()).toEqual([id, id, id, id]);
  });

  it.each([
    ['another symbol', { symbol: 'PF_ETHUSD' }],
    ['another side', { side: 'sell' }],
    ['a quantity above the order’s', { qty: 2 }],
    ['a zero quantity', { qty: 0 }],
    ['a price that is no number', { fillPrice: 'x' }],
    ['a negative price', { fillPrice: -5 }],
  ])('a fill with %s books nothing; the order keeps resting', async (_what, over) => {
    const m = mk();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id, over)] } } });
    h.client.start();
    await advance(50);
    expect(m.allPending().map((o) => o.id)).toEqual([id]);
    expect(m.brokers.get(m.getActiveId())!.position('PF_XBTUSD').qty).toBe(0);
    // Not acknowledged while the order rests: that would also drop a real fill of it.
    expect(h.acks()).toEqual([]);
    expect(JSON.parse(localStorage.getItem(APPLIED_KEY)!)).toEqual([fillKey(fill(id, over), id)]);
    expect(h.warnings).toHaveLength(1);
    await advance(POLL());
    expect(h.warnings).toHaveLength(1);
  });

  it('a partial fill and, a pull later, its remainder are each booked once', async () => {
    const m = mk();
    const a = m.getActiveId();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 3, 50000, 'limit');
    // The service as the wire has it: /state lists what it holds, an acknowledgement drops
    // every fill of that order id.
    let held = [fill(id, { qty: 1, fillPrice: 49990 })];
    const h = harness(m, {
      answers: {
        relay_state: () => ({ status: 200, fills: held }),
        relay_ack: (args: Record<string, unknown>) => {
          held = held.filter((f) => f.id !== args.id);
          return { status: 200 };
        },
      },
    });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(a)!.position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 49990 });
    expect(m.allPending().map((o) => [o.id, o.qty])).toEqual([[id, 2]]);
    expect(h.acks()).toEqual([]);
    held = [...held, fill(id, { qty: 2, fillPrice: 49980, filledAt: new Date(2026, 11, 5, 22, 40).getTime() })];
    await advance(POLL());
    expect(m.brokers.get(a)!.position('PF_XBTUSD')).toMatchObject({ qty: 3, avg: (49990 + 2 * 49980) / 3 });
    expect(m.allPending()).toEqual([]);
    expect(h.acks()).toEqual([id]);
    expect(held).toEqual([]);
    expect(notices.filter((n) => n[0] === 'Filled while you were away').map((n) => n[1])).toEqual([
      'buy 1 PF_XBTUSD at 49990 (9:05 PM, paper cloud)',
      'buy 2 PF_XBTUSD at 49980 (10:40 PM, paper cloud)',
    ]);
    // Sent again (an acknowledgement lost): nothing more is booked.
    held = [fill(id, { qty: 1, fillPrice: 49990 }), fill(id, { qty: 2, fillPrice: 49980 })];
    await advance(POLL());
    expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(3);
    expect(m.tradesToday(a)).toBe(2);
  });

  it('equal fills listed twice in one answer are two fills, each booked once across pulls', async () => {
    const m = mk();
    const a = m.getActiveId();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 3, 50000, 'limit');
    let held = [fill(id, { qty: 1 }), fill(id, { qty: 1 })];
    const h = harness(m, { answers: { relay_state: () => ({ status: 200, fills: held }) } });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(a)!.position('PF_XBTUSD')).toMatchObject({ qty: 2, avg: 49990 });
    expect(m.allPending().map((o) => [o.id, o.qty])).toEqual([[id, 1]]);
    // The same two again (nothing was acknowledged while the order rests): nothing more.
    await advance(POLL());
    expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(2);
    // A third equal fill: one more.
    held = [...held, fill(id, { qty: 1 })];
    await advance(POLL());
    expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(3);
    expect(m.allPending()).toEqual([]);
    expect(m.tradesToday(a)).toBe(3);
    expect(h.acks()).toEqual([id]);
  });

  it('an order id stored applied before fills were told apart still books nothing', async () => {
    const m = mk();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    localStorage.setItem(APPLIED_KEY, JSON.stringify([id]));
    const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id)] } } });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(m.getActiveId())!.position('PF_XBTUSD').qty).toBe(0);
    expect(m.allPending().map((o) => o.id)).toEqual([id]);
  });

  describe('a damaged applied list', () => {
    // A partly filled order: 1 of 2 booked from the relay, the fill still listed there.
    async function partlyFilled() {
      const m = mk();
      const a = m.getActiveId();
      const id = m.placeOrder('PF_XBTUSD', 'buy', 2, 50000, 'limit');
      const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id)] } } });
      h.client.start();
      await advance(50);
      expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(1);
      return { m, a, id, h };
    }
    const filledAway = () => notices.filter((n) => n[0] === 'Filled while you were away');

    it.each([
      ['a stray byte inside its one entry', (t: string) => t.slice(0, 5) + '\u0001"' + t.slice(5)],
      ['a stray quote', (t: string) => t.slice(0, 3) + '"' + t.slice(3)],
      ['a text cut short', (t: string) => t.slice(0, -4)],
      ['a run of NULs', (t: string) => '\u0000'.repeat(t.length)],
    ])('%s: the fill is not booked twice, and the damaged text is kept aside', async (_what, damage) => {
      const { m, a, id } = await partlyFilled();
      const before = localStorage.getItem(APPLIED_KEY)!;
      const damaged = damage(before);
      localStorage.setItem(APPLIED_KEY, damaged);
      const told: string[] = [];
      const off = onDamagedStore((k) => told.push(k));
      await advance(POLL());
      off();
      damageSeen(APPLIED_KEY);
      expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(1);
      expect(m.allPending().map((o) => [o.id, o.qty])).toEqual([[id, 1]]);
      expect(filledAway()).toHaveLength(1);
      expect(localStorage.getItem(`${APPLIED_KEY}.corrupt`)).toBe(damaged);
      expect(told).toEqual([APPLIED_KEY]);
      expect(JSON.parse(localStorage.getItem(APPLIED_KEY)!)).toContain(fillKey(fill(id), id));
    });

    it('the booking is recorded on the stored order, and read back after a restart', async () => {
      const { id } = await partlyFilled();
      const text = localStorage.getItem(ACCOUNTS_KEY)!;
      expect(refusal(JSON.parse(text))).toBeUndefined();
      expect(mk().allPending()).toMatchObject([{ id, qty: 1, relayFills: [fillKey(fill(id), id)] }]);
    });

    it('keeps every readable entry around the damage', async () => {
      const m = mk();
      const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
      const keys = ['k1', 'k2', fillKey(fill(id), id), 'k4'];
      const text = JSON.stringify(keys);
      localStorage.setItem(APPLIED_KEY, text.replace('"k2"', '"k\u00012"'));
      const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id)] } } });
      h.client.start();
      await advance(50);
      damageSeen(APPLIED_KEY);
      expect(m.brokers.get(m.getActiveId())!.position('PF_XBTUSD').qty).toBe(0);
      expect(JSON.parse(localStorage.getItem(APPLIED_KEY)!)).toEqual(['k1', fillKey(fill(id), id), 'k4']);
    });
  });

  it('a locked account gets "Order not filled" and no position', async () => {
    const m = mk();
    const a = m.getActiveId();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    m.locked.set(a, { reason: 'drawdown' } as never);
    const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id)] } } });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(a)!.position('PF_XBTUSD').qty).toBe(0);
    expect(m.allPending()).toEqual([]);
    expect(notices.map((n) => n[0])).toContain('Order not filled');
    expect(notices.map((n) => n[0])).not.toContain('Filled while you were away');
    expect(h.acks()).toEqual([id]);
  });

  it('an order filled here meanwhile is only acknowledged', async () => {
    const m = mk();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    m.mark('PF_XBTUSD', 49000);
    expect(m.allPending()).toEqual([]);
    const h = harness(m, { answers: { relay_state: { status: 200, fills: [fill(id)] } } });
    h.client.start();
    await advance(50);
    expect(m.brokers.get(m.getActiveId())!.position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 50000 });
    expect(h.acks()).toEqual([id]);
  });

  it('holds eligible triggers until the first pull ends, at most 10 s', async () => {
    const m = mk();
    const id = m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const es = m.placeOrder('ES', 'buy', 1, 4000, 'limit');
    let release: (v: unknown) => void = () => {};
    const h = harness(m, { answers: { relay_state: () => new Promise((r) => (release = r)) } });
    h.client.start();
    await advance(10);
    m.mark('PF_XBTUSD', 49000);
    m.mark('ES', 3900);
    expect(m.allPending().map((o) => o.id)).toEqual([id]); // ES filled, the relay's order held
    release({ status: 200, fills: [fill(id)] });
    await advance(10);
    expect(m.brokers.get(m.getActiveId())!.position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 49990 });
    expect(es).not.toBe('');

    // A pull that never answers holds for 10 s only.
    const m2 = mk();
    const id2 = m2.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const h2 = harness(m2, { answers: { relay_state: () => new Promise(() => {}) } });
    h2.client.start();
    await advance(9_000);
    m2.mark('PF_XBTUSD', 49000);
    expect(m2.allPending().map((o) => o.id)).toEqual([id2]);
    await advance(1_100);
    m2.mark('PF_XBTUSD', 49000);
    expect(m2.allPending()).toEqual([]);
  });
});

describe('status line', () => {
  it('says each state', async () => {
    const m = mk();
    const h = harness(m, { settings: { cloudPaper: false } });
    h.client.start();
    await advance(10);
    expect(h.client.status()).toEqual({ text: 'Off. Resting orders stop working when you close the app.', ok: false });
    h.changeSettings({ cloudPaper: true });
    h.client.setKeyPresent(false);
    expect(h.client.status()).toEqual({ text: NO_KEY_TEXT, ok: false });
    h.client.setKeyPresent(true);
    await advance(10);
    expect(h.client.status()).toEqual({ text: 'On. No resting paper orders to hold.', ok: true });
    m.placeOrder('ES', 'buy', 1, 4000, 'limit');
    expect(h.client.status()).toEqual({
      text: 'On. 1 resting, none on Kraken perps (crypto only for now).',
      ok: false,
    });
    h.changeSettings({ activeBroker: 'alpaca' });
    expect(h.client.status()).toEqual({
      text: 'On, but alpaca is your active account, so new orders are not paper orders.',
      ok: false,
    });
    h.changeSettings({ activeBroker: 'paper' });
    h.answers.relay_sync = () => Promise.reject('unreachable');
    await h.client.syncNow();
    expect(h.client.status()).toEqual({ text: UNREACHABLE_TEXT, ok: false });
    m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    m.placeOrder('PF_XBTUSD', 'sell', 1, 70000, 'limit');
    expect(h.client.status()).toEqual({
      text: `Holding 2 orders (synced not yet). Last sync failed: ${UNREACHABLE_TEXT}`,
      ok: false,
    });
    h.answers.relay_sync = { status: 403 };
    await h.client.syncNow();
    expect(h.client.status().text).toMatch(/Last sync failed: Server refused the sync \(403\)\.$/);
    h.answers.relay_sync = { status: 200 };
    await h.client.syncNow();
    await advance(4_400); // the changes above are sent too
    await h.client.syncNow();
    await advance(3_400);
    expect(h.client.status()).toEqual({ text: 'Holding 2 orders (synced 3s ago)', ok: true });
  });

  it('without a pull or sync yet it reads "not yet"', async () => {
    const m = mk();
    m.placeOrder('PF_XBTUSD', 'buy', 1, 50000, 'limit');
    const h = harness(m, { answers: { relay_sync: () => new Promise(() => {}) } });
    h.client.setKeyPresent(true);
    expect(h.client.status()).toEqual({ text: 'Holding 1 order (synced not yet)', ok: true });
  });
});
