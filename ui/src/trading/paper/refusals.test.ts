// @vitest-environment jsdom
// Refusals the paper broker says out loud: no price to fill at, an exit on the wrong side of
// its entry, and an exit that a gap left unarmable when its entry filled.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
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

describe('no price', () => {
  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])('a trade at %s is refused with the reason', (price) => {
    const m = mk();
    expect(m.trade('ES', 'buy', 1, price)).toBe(false);
    expect(m.active().position('ES').qty).toBe(0);
    expect(notices).toEqual([['Order blocked', 'No price is known for ES yet.']]);
  });

  it('a flatten without a price keeps the position and says why; flat, it says nothing', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    m.flatten('ES', Number.NaN);
    expect(m.active().position('ES').qty).toBe(2);
    expect(notices).toEqual([['Order blocked', 'No price is known for ES yet.']]);
    m.flatten('NQ', 0);
    expect(notices).toHaveLength(1);
  });
});

describe('exits on a resting entry', () => {
  const cases: [string, 'buy' | 'sell', 'tp' | 'sl', number, string | null][] = [
    ['buy TP above', 'buy', 'tp', 101, null],
    ['buy TP at the entry', 'buy', 'tp', 100, 'Take-profit at 100 must be above the buy entry at 100.'],
    ['buy TP below', 'buy', 'tp', 99, 'Take-profit at 99 must be above the buy entry at 100.'],
    ['buy SL below', 'buy', 'sl', 99, null],
    ['buy SL at the entry', 'buy', 'sl', 100, 'Stop-loss at 100 must be below the buy entry at 100.'],
    ['sell TP below', 'sell', 'tp', 99, null],
    ['sell TP above', 'sell', 'tp', 101, 'Take-profit at 101 must be below the sell entry at 100.'],
    ['sell SL above', 'sell', 'sl', 101, null],
    ['sell SL below', 'sell', 'sl', 99, 'Stop-loss at 99 must be above the sell entry at 100.'],
  ];
  it.each(cases)('%s', (_l, side, which, price, refusal) => {
    const m = mk();
    m.mark('ES', side === 'buy' ? 105 : 95);
    const id = m.placeOrder('ES', side, 1, 100, 'limit');
    expect(m.setOrderBracket(id, which, price)).toBe(refusal === null);
    const o = m.pendingFor('ES')[0];
    expect(which === 'tp' ? o.bracketTp : o.bracketSl).toBe(refusal === null ? price : undefined);
    expect(notices).toEqual(refusal === null ? [] : [['Exit not set', refusal]]);
  });

  it('a leg a gap jumped is announced with the fill price; the other leg is armed', () => {
    const m = mk();
    m.mark('ES', 105);
    // A buy stop at 110 with its take-profit at 112: the market gaps to 115 and fills it there.
    m.placeOrder('ES', 'buy', 1, 110, 'stop', { bracketTp: 112, bracketSl: 106 });
    m.mark('ES', 115);
    expect(m.active().position('ES')).toMatchObject({ qty: 1, avg: 115 });
    expect(notices).toEqual([
      ['Exit not placed', 'Take-profit at 112 on ES was not placed: the entry filled at 115, already past it.'],
    ]);
    expect(m.pendingFor('ES').map((o) => [o.side, o.kind, o.price])).toEqual([['sell', 'stop', 106]]);
  });
});
