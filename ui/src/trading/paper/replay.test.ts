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

describe('replayed bars', () => {
  const ohlc = (open: number, high: number, low: number, close: number) => ({ open, high, low, close });

  it.each([
    ['a buy stop the high reaches fills at its price', 'buy', 'stop', 102.02, ohlc(101.9, 102.08, 101.8, 102), 102.02],
    [
      'a buy stop the open gaps past fills at the open',
      'buy',
      'stop',
      102.02,
      ohlc(102.2, 102.3, 102.1, 102.25),
      102.2,
    ],
    ['a sell stop the low reaches fills at its price', 'sell', 'stop', 99.5, ohlc(100, 100.2, 99.4, 100.1), 99.5],
    ['a buy limit the low reaches fills at its price', 'buy', 'limit', 99.5, ohlc(100, 100.2, 99.4, 100.1), 99.5],
    ['a buy limit the open gaps under fills at the open', 'buy', 'limit', 99.5, ohlc(99.2, 99.6, 99, 99.3), 99.2],
    ['a sell limit the high reaches fills at its price', 'sell', 'limit', 101, ohlc(100.5, 101.2, 100.4, 100.6), 101],
    ['a sell limit above the high rests', 'sell', 'limit', 103, ohlc(101.9, 102.08, 101.8, 102), undefined],
  ] as const)('%s', (_label, side, kind, price, bar, filled) => {
    const m = mk();
    m.beginReplay();
    m.mark('CL', 100.8, 'replay');
    m.placeOrder('CL', side, 1, price, kind);
    m.markReplayed('CL', [bar]);
    const pos = m.active().position('CL');
    if (filled === undefined) {
      expect(pos.qty).toBe(0);
      expect(m.pending).toHaveLength(1);
    } else {
      expect(pos).toMatchObject({ qty: side === 'buy' ? 1 : -1, avg: filled });
      expect(m.pending).toEqual([]);
    }
    expect(m.active().markOf('CL')).toBe(bar.close);
  });

  it('a buy stop fills on the first of the following bars whose high reaches it', () => {
    const m = mk();
    m.beginReplay();
    m.mark('CL', 101.98, 'replay');
    m.placeOrder('CL', 'buy', 1, 102.02, 'stop');
    m.markReplayed('CL', [ohlc(101.98, 102.01, 101.9, 101.95)]);
    expect(m.pending).toHaveLength(1);
    m.markReplayed('CL', [ohlc(101.95, 102.08, 101.9, 102), ohlc(102, 102.1, 101.97, 102.05)]);
    expect(m.active().position('CL')).toMatchObject({ qty: 1, avg: 102.02 });
  });

  it('a bar that reaches both legs of a pair fills the one its path meets first and cancels the other', () => {
    const m = mk();
    m.beginReplay();
    m.mark('CL', 100, 'replay');
    m.trade('CL', 'buy', 1, 100);
    m.placeBracket('CL', 'sell', 1, 101, 99);
    // Closing above its open, the bar went down first: the stop fills, the target is cancelled.
    m.markReplayed('CL', [ohlc(100, 101.5, 98.8, 101.2)]);
    expect(m.active().position('CL').qty).toBe(0);
    expect(
      m
        .active()
        .getLedger()
        .map((e) => e.exit),
    ).toEqual([99]);
    expect(m.pending).toEqual([]);
  });

  it('more of a bar revealed trades only what is new: its widened range and its close', () => {
    const m = mk();
    m.beginReplay();
    const first = ohlc(100, 101, 99.5, 100.5);
    m.markReplayed('CL', [first]);
    const limit = m.placeOrder('CL', 'buy', 1, 99.7, 'limit');
    m.placeOrder('CL', 'buy', 1, 101.5, 'stop');
    m.markReplayed('CL', [ohlc(100, 102, 99.5, 101.8)], first);
    expect(m.active().position('CL')).toMatchObject({ qty: 1, avg: 101.5 });
    expect(m.pending.map((o) => o.id)).toEqual([limit]);
  });

  it('moves nothing outside a replay, nor any real account during one', () => {
    const m = mk();
    const real = m.getActiveId();
    m.placeOrder('CL', 'buy', 1, 99.5, 'limit');
    m.markReplayed('CL', [ohlc(100, 100.2, 99.4, 100.1)]);
    expect(m.pending).toHaveLength(1);
    m.beginReplay();
    m.markReplayed('CL', [ohlc(100, 100.2, 99.4, 100.1)]);
    expect(m.brokers.get(real)?.position('CL').qty).toBe(0);
    expect(m.brokers.get(real)?.markOf('CL')).toBeUndefined();
    expect(m.pending).toHaveLength(1);
  });
});
