// @vitest-environment jsdom
// Flatten on Coinbase: the cost basis, sales whose fate is known late, reloads, against a
// simulated exchange over random interleavings (the harness and what may never happen:
// flattenKit).
import { describe, it } from 'vitest';
import { orderRouter, resetRouterForTests, setAdapters } from '../trading/router';
import type { BrokerAdapter } from '../trading/orders';
import { createAdapters } from './adapters';
import { BASIS_KEY, NOT_PLACED_MS } from './coinbase/adapter';
import { Exchange, FATES, h, holds, pick, tick, withFlattenHarness, type Fate, type Sim } from './flattenKit';

withFlattenHarness();

// ---- Coinbase: the cost basis, sales whose fate is known late, reloads ----------------------

function coinbaseSim(): Sim {
  const x = new Exchange();
  // 0.5 bought here; the account holds 2 (coins bought elsewhere are not this position's).
  const BOUGHT = 0.5;
  x.hold('BTC-USD', 2, [['sell', 'limit', 0.5, 70000]]);
  localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: BOUGHT, avg: 60000 } }));
  let fate: Fate | 'unread' = 'ok';
  let sold = 0;
  let adapter: BrokerAdapter | undefined;
  const history = new Map<string, { id: string; filled: number }>();
  let nextId = 1;
  let cids = 0;
  async function open(): Promise<void> {
    resetRouterForTests();
    h.settings.activeBroker = 'coinbase';
    adapter = createAdapters().find((a) => a.name === 'coinbase')!;
    setAdapters([adapter]);
    await adapter.refresh();
  }
  const read = (h: { id: string; filled: number }) => ({
    order_id: h.id,
    filled_qty: h.filled,
    avg_price: h.filled > 0 ? 62000 : null,
    final: true,
  });
  let part = 0;
  h.answer = (name, args) => {
    if (name === 'cb_client_order_id') return `cid${++cids}`;
    if (name === 'cb_account') return { usd: 0, holdings: [{ currency: 'BTC', qty: x.pos.get('BTC-USD') ?? 0 }] };
    if (name === 'cb_orders')
      return x.orders.map((o) => ({ id: o.id, product: o.contract, side: o.side, qty: o.qty, limit_price: o.price }));
    if (name === 'cb_cancel_order') return x.cancel(String(args.id)) ? null : Promise.reject('cancel failed');
    if (name === 'cb_order') {
      const h = [...history.values()].find((v) => v.id === args.id);
      return h ? read(h) : Promise.reject('Coinbase answered without the order');
    }
    if (name === 'cb_order_by_client') {
      const h = history.get(String(args.clientOrderId));
      return h ? read(h) : null;
    }
    if (name !== 'cb_place_order') return null;
    const qty = Number(args.qty);
    if (args.side !== 'sell') return Promise.reject('only sales here');
    x.checkSend('BTC-USD', 'sell', qty);
    if (fate === 'refused') return Promise.reject('Insufficient balance in source account');
    const server = 'order state unknown -- check your Coinbase orders before retrying (Coinbase returned 500)';
    if (fate === 'maybe-lost') return Promise.reject(server);
    // A market IOC: all, part or none of it fills at once.
    const filled = [qty, qty / 2, 0][part++ % 3];
    const h = { id: `cb-${nextId++}`, filled };
    history.set(String(args.clientOrderId), h);
    sold += filled;
    if (sold > BOUGHT + 1e-9) x.faults.push(`sold ${sold}, more than the ${BOUGHT} bought here`);
    const o = x.add('BTC-USD', 'sell', qty, 'market');
    x.fill(o, filled);
    x.drop(o);
    if (fate === 'maybe-placed') return Promise.reject(server);
    if (fate === 'unread') return { order_id: h.id, filled_qty: 0, avg_price: null, final: false };
    return read(h);
  };
  let opened = false;
  const FATES_CB: (Fate | 'unread')[] = [...FATES, 'unread'];
  return {
    x,
    symbols: ['BTC', 'PF_XBTUSD', 'BTC/USD'],
    sends: () => h.shim.named('cb_place_order').length,
    async step(code) {
      if (!opened) {
        opened = true;
        await open();
      }
      const what = code % 5;
      const n = Math.floor(code / 5);
      if (what <= 1) {
        fate = pick(FATES_CB, n);
        orderRouter.flatten(pick(this.symbols, Math.floor(n / 6)), 62000);
      } else if (what === 2) await adapter!.refresh();
      else if (what === 3) await tick(NOT_PLACED_MS / 2);
      else await open();
      await tick();
    },
    async settle() {
      if (!opened) await open();
      fate = 'ok';
      await tick(NOT_PLACED_MS + 1);
      await adapter!.refresh();
      await adapter!.refresh();
      await tick();
    },
  };
}

describe('Flatten over random interleavings', () => {
  it('Coinbase', async () => {
    await holds(coinbaseSim);
  });
});
