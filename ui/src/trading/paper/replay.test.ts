// @vitest-environment jsdom
// The replay account: its balance, its own prices, and that it is never stored.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { REPLAY_ID } from './types';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk, stored } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('replay account', () => {
  it('starts from the paper balance setting, is never listed, and returns to the account it left', () => {
    settings = { paperBalance: '25000', paperFees: false };
    const m = mk();
    const a = m.getActiveId();
    m.beginReplay();
    expect(m.getActiveId()).toBe(REPLAY_ID);
    expect(m.activeView()?.summary.balance).toBe(25000);
    expect(m.list().map((v) => v.meta.id)).toEqual([a]);
    m.trade('ES', 'buy', 1, 100);
    m.endReplay();
    expect(m.getActiveId()).toBe(a);
    expect(m.active().position('ES').qty).toBe(0);
    expect(stored().metas.map((x: { id: string }) => x.id)).toEqual([a]);
    expect(Object.keys(stored().brokers)).toEqual([a]);
    m.beginReplay();
    expect(m.active().openSymbols()).toEqual([]);
  });

  it.each([['abc'], ['0'], ['-5'], [''], [undefined]])('falls back to 100,000 for a paper balance of %j', (bal) => {
    settings = { paperBalance: bal, paperFees: false };
    const m = mk();
    expect(m.activeView()?.summary.balance).toBe(100_000);
    m.beginReplay();
    expect(m.activeView()?.summary.balance).toBe(100_000);
  });

  it('replay prices move only the replay account; live prices never touch it', () => {
    const m = mk();
    const a = m.getActiveId();
    const live = m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.beginReplay();
    const rep = m.placeOrder('ES', 'buy', 1, 95, 'limit');
    m.mark('ES', 94);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().markOf('ES')).toBeUndefined();
    expect(m.pending.map((o) => o.id)).toEqual([live, rep]);
    m.mark('ES', 94.5, 'replay');
    expect(m.active().position('ES')).toMatchObject({ qty: 1, avg: 95 });
    expect(m.brokers.get(a)?.markOf('ES')).toBe(94);
    expect(m.pending.map((o) => o.id)).toEqual([live]);
    m.mark('ES', 89, 'replay');
    expect(m.pending.map((o) => o.id)).toEqual([live]);
    expect(m.brokers.get(a)?.markOf('ES')).toBe(94);
    m.mark('ES', 89);
    expect(m.brokers.get(a)?.position('ES').qty).toBe(1);
    expect(m.active().position('ES').qty).toBe(1);
  });

  it('belongs to its window: another window keeps its account, and a switch there is where the replay returns', () => {
    const main = mk();
    main.add({ name: 'B', rules: { startBalance: 1 } });
    const b = main.list()[1].meta.id;
    main.setActive(b);
    const chart = mk();
    expect(chart.getActiveId()).toBe(b);
    chart.beginReplay();
    chart.placeOrder('ES', 'buy', 1, 95, 'limit');
    expect(stored().activeId).toBe(b);
    main.trade('ES', 'buy', 1, 100);
    expect(main.getActiveId()).toBe(b);
    expect(main.active().position('ES').qty).toBe(1);
    const a = main.list()[0].meta.id;
    main.setActive(a);
    chart.placeOrder('ES', 'buy', 1, 94, 'limit');
    expect(chart.getActiveId()).toBe(REPLAY_ID);
    expect(stored().activeId).toBe(a);
    chart.endReplay();
    expect(chart.getActiveId()).toBe(a);
    main.trade('ES', 'sell', 1, 100);
    expect(main.getActiveId()).toBe(a);
  });

  it('leaves the stored accounts byte for byte as they were, whatever happens in the replay', () => {
    const m = mk();
    m.placeOrder('CL', 'buy', 1, 98.3, 'limit');
    m.mark('CL', 100);
    const key = 'lodestone.accounts:v1';
    const before = localStorage.getItem(key);
    const backup = localStorage.getItem(`${key}.bak`);
    m.beginReplay();
    m.mark('CL', 101.98, 'replay');
    m.placeOrder('CL', 'buy', 1, 101.88, 'stop');
    m.placeOrder('CL', 'sell', 1, 103, 'limit');
    m.mark('CL', 98.1, 'replay');
    m.mark('CL', 102.1, 'replay');
    m.trade('CL', 'buy', 2, 102);
    expect(localStorage.getItem(key)).toBe(before);
    m.endReplay();
    expect(localStorage.getItem(key)).toBe(before);
    expect(localStorage.getItem(`${key}.bak`)).toBe(backup);
    expect(m.pending.map((o) => [o.accountId, o.price])).toEqual([[m.getActiveId(), 98.3]]);
  });

  it('is gone after a reload during replay; the first account is active', () => {
    const m = mk();
    const a = m.getActiveId();
    m.add({ name: 'B', rules: { startBalance: 1 } });
    m.beginReplay();
    m.placeOrder('ES', 'buy', 1, 95, 'limit');
    const again = mk();
    expect(again.getActiveId()).toBe(a);
    expect(again.brokers.has(REPLAY_ID)).toBe(false);
    expect(again.pending).toEqual([]);
  });
});
