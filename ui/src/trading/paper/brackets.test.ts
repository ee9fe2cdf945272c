// @vitest-environment jsdom
// Protective pairs: armed on fill, re-armed with the position, never filled twice or opened.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { PaperOrder } from './types';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk, notices } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('protective pairs and brackets', () => {
  it('arms an entry order bracket on fill; one leg filling removes its sibling', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 2, 100, 'limit', { bracketTp: 110, bracketSl: 95 });
    m.setOrderBracket(id, 'sl', 96);
    m.mark('ES', 99);
    const legs = m.pendingFor('ES');
    expect(legs.map((l) => [l.side, l.kind, l.price, l.qty])).toEqual([
      ['sell', 'limit', 110, 2],
      ['sell', 'stop', 96, 2],
    ]);
    expect(legs[0].oco).toBeDefined();
    expect(legs[0].oco).toBe(legs[1].oco);
    m.mark('ES', 111);
    expect(m.pendingFor('ES')).toEqual([]);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().getLedger()[0]).toMatchObject({ exit: 110, points: 20 });
  });

  it('setOrderBracket clears an exit with no price', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit', { bracketTp: 110 });
    m.setOrderBracket(id, 'tp');
    expect(m.pendingFor('ES')[0].bracketTp).toBeUndefined();
  });

  it('does not arm a take-profit that is already marketable', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 99, 95);
    expect(m.pendingFor('ES').map((l) => l.kind)).toEqual(['stop']);
  });

  it('setTarget and setStop re-arm over the whole position keeping the other leg; trades resize the pair', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.setStop('ES', 95);
    m.setTarget('ES', 110);
    m.trade('ES', 'buy', 2, 100);
    expect(m.bracketLeg('ES', 'tp')).toMatchObject({ price: 110, qty: 3, side: 'sell' });
    expect(m.bracketLeg('ES', 'sl')).toMatchObject({ price: 95, qty: 3, side: 'sell' });
    m.setStop('ES', 97);
    expect(m.bracketLeg('ES', 'tp')?.price).toBe(110);
    expect(m.bracketLeg('ES', 'sl')?.price).toBe(97);
    expect(m.exitFor('ES')).toEqual({ side: 'sell', qty: 3 });
    m.trade('ES', 'sell', 3, 101);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('refuses with a notice to move a stop or target where it would fill at once, keeping the legs', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    m.placeBracket('ES', 'sell', 2, 110, 95);
    const before = m.pendingFor('ES');
    expect(m.setStop('ES', 101)).toBe(false);
    expect(m.setTarget('ES', 99)).toBe(false);
    const leg = before.find((l) => l.kind === 'stop') as PaperOrder;
    expect(m.updateOrder(leg.id, 100.5, 'stop')).toBe(false);
    expect(m.pendingFor('ES')).toEqual(before);
    expect(notices).toEqual([
      [
        'Order not moved',
        'Stop-loss at 101 would fill at once against the market (100). Your previous exits stay in place.',
      ],
      [
        'Order not moved',
        'Take-profit at 99 would fill at once against the market (100). Your previous exits stay in place.',
      ],
      [
        'Order not moved',
        'Stop-loss at 100.5 would fill at once against the market (100). Your previous exits stay in place.',
      ],
    ]);
  });

  // A grip pressed without a drag asks for an exit at the market: with no exits yet, the
  // notice used to speak of "previous exits" all the same.
  it('says nothing of previous exits when the position has none', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    expect(m.setTarget('ES', 100)).toBe(false);
    expect(notices).toEqual([['Order not moved', 'Take-profit at 100 would fill at once against the market (100).']]);
  });

  it('never fills both legs of one group on the same price update', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    // An inverted pair armed without a reference: both legs trigger at 97.
    m.placeBracket('ES', 'sell', 1, 95, 100, false);
    m.mark('ES', 97);
    expect(m.active().getLedger()).toHaveLength(1);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('clips a leg to the position it protects and never opens one', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    m.placeBracket('ES', 'sell', 5, 110, undefined);
    m.mark('ES', 110);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().getLedger()[0].qty).toBe(2);
    m.placeBracket('ES', 'buy', 1, 90, 120);
    m.mark('ES', 121);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('resyncs the legs of every account a trade changed; flatten drops them', () => {
    const m = mk();
    const a = m.getActiveId();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    m.setActive(b);
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 110, 95);
    m.setActive(a);
    m.setCopyMode(true);
    m.trade('ES', 'buy', 2, 100);
    const bLegs = m.pending.filter((o) => o.accountId === b);
    expect(bLegs.map((l) => l.qty)).toEqual([3, 3]);
    m.flatten('ES', 101);
    expect(m.pending).toEqual([]);
  });

  it('reset drops only the protective legs of that account; remove drops all of its orders', () => {
    const m = mk();
    const a = m.getActiveId();
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 110, 95);
    const entry = m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.reset(a);
    expect(m.pending.map((o) => o.id)).toEqual([entry]);
    const b = m.add({ name: 'B', rules: { startBalance: 1000 } });
    m.setActive(b);
    m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.remove(b);
    expect(m.pending.map((o) => o.id)).toEqual([entry]);
    expect(m.getActiveId()).toBe(a);
    m.remove(a);
    expect(m.list()).toHaveLength(1);
  });
});
