import { beforeEach, describe, expect, it } from 'vitest';
import { onDamagedStore } from '../kit/persist';
import {
  ALERTS_KEY,
  ALERT_CAP,
  AlertEngine,
  type PriceAlert,
  alertNotice,
  incrementDecimals,
  levelText,
  loadAlerts,
  priceDecimals,
} from './alerts';

const KEY = 'test.alerts';

function engine() {
  const writes: string[] = [];
  const e = new AlertEngine({
    key: KEY,
    now: () => 1_700_000_000_000,
    write: (k, text) => {
      writes.push(text);
      localStorage.setItem(k, text);
    },
  });
  return { e, writes };
}

beforeEach(() => localStorage.clear());

describe('crossing rule', () => {
  it.each([
    // name, price before adding (none: no price known), level, price set after adding
    // (a chart's loaded history, not checked), ticks, fires after each tick
    ['above: 101 to 99 fires', 105, 100, 101, [99], [1]],
    ['above: 101 to 100 fires', 105, 100, 101, [100], [1]],
    ['above: 100 to 99 does not', 105, 100, 100, [99], [0]],
    ['above: staying above', 105, 100, undefined, [104, 101, 100.01], [0, 0, 0]],
    ['above: reaching the level from the start price fires', 105, 100, undefined, [100], [1]],
    ['below: 99 to 101 fires', 95, 100, 99, [101], [1]],
    ['below: 99 to 100 fires', 95, 100, 99, [100], [1]],
    ['below: 100 to 101 does not', 95, 100, 100, [101], [0]],
    [
      'at market: a tick lower does not fire, a rise and a return does',
      100,
      100,
      undefined,
      [99.9, 100.5, 100],
      [0, 0, 1],
    ],
    ['no price known: starts above, first tick never fires', undefined, 100, undefined, [99, 101, 100], [0, 0, 1]],
    ['equal prices fire nothing', 105, 100, undefined, [101, 101, 101], [0, 0, 0]],
    ['fires once until re-armed', 105, 100, undefined, [101, 99, 101, 98], [0, 1, 0, 0]],
    ['prices not above zero are ignored', 105, 100, 101, [0, -5, NaN, 99], [0, 0, 0, 1]],
    ['a bad print below a level (a fifth) fires nothing', 70, 69, 69.9, [13.9, 69.95], [0, 0]],
    ['a bad print above a level (4.5 times) fires nothing', 65, 69, 68, [314.64, 68.5], [0, 0]],
    ['a bad print is not remembered: the next real cross fires', 105, 100, 101, [500, 99], [0, 1]],
    ['a move of exactly a quarter still fires', 105, 100, 101, [25.25], [1]],
  ])('%s', (_name, ref, level, start, ticks, fires) => {
    const { e } = engine();
    if (ref !== undefined) e.setPrice('ES', ref);
    const a = e.add('ES', level)!;
    expect(a.startedAbove).toBe((ref ?? level) >= level);
    if (start !== undefined) e.setPrice('ES', start);
    let count = 0;
    e.onFire(() => count++);
    const seen: number[] = [];
    for (const p of ticks) {
      const before = count;
      e.check('ES', p);
      seen.push(count - before);
    }
    expect(seen).toEqual(fires);
  });

  it('stores only when something fires, tells subscribers before fire listeners, and fires in list order', () => {
    const { e, writes } = engine();
    e.setPrice('CL', 75);
    const low = e.add('CL', 70)!;
    const high = e.add('CL', 72)!;
    const other = e.add('ES', 5000)!;
    const order: string[] = [];
    e.subscribe(() => order.push('changed'));
    e.onFire((a) => order.push(a.id));
    const n = writes.length;
    e.check('CL', 75);
    e.check('CL', 75);
    expect(writes.length).toBe(n);
    e.check('CL', 69);
    expect(order).toEqual(['changed', high.id, low.id]);
    expect(writes.length).toBe(n + 1);
    expect(e.alertsFor('CL').map((a) => a.status)).toEqual(['triggered', 'triggered']);
    expect(e.alertsFor('ES')).toEqual([other]);
    expect(e.priceFor('CL')).toBe(69);
  });

  it('keeps a disabled alert quiet, and re-arms with a side taken from the latest price', () => {
    const { e } = engine();
    e.setPrice('NQ', 105);
    const a = e.add('NQ', 100)!;
    let fired = 0;
    e.onFire(() => fired++);
    e.toggle(a.id);
    e.check('NQ', 101);
    e.check('NQ', 99);
    expect(fired).toBe(0);
    e.toggle(a.id);
    e.check('NQ', 101);
    e.check('NQ', 99);
    expect(fired).toBe(1);
    e.toggle(a.id); // disabling a triggered alert keeps it triggered
    expect(e.list()[0]).toMatchObject({ status: 'triggered', enabled: false });
    e.rearm(a.id); // the price (99) is now below the level: wait for a rise
    expect(e.list()[0]).toMatchObject({ status: 'armed', enabled: true, startedAbove: false });
    e.check('NQ', 100);
    expect(fired).toBe(2);
    e.clearTriggered();
    expect(e.list()).toEqual([]);
  });
});

describe('alert list', () => {
  it('refuses levels not above zero and names alerts "al_" + time + counter in base 36', () => {
    const { e } = engine();
    expect(e.add('ES', 0)).toBeNull();
    expect(e.add('ES', -1)).toBeNull();
    expect(e.add('ES', Number.NaN)).toBeNull();
    const a = e.add('ES', 10, 'note')!;
    const b = e.add('ES', 11)!;
    expect(a.id).toMatch(new RegExp(`^al_${(1_700_000_000_000).toString(36)}_[0-9a-z]+$`));
    expect(parseInt(b.id.split('_')[2], 36)).toBe(parseInt(a.id.split('_')[2], 36) + 1);
    expect(e.list().map((x) => x.id)).toEqual([b.id, a.id]);
    expect(a).toMatchObject({
      symbol: 'ES',
      price: 10,
      note: 'note',
      createdAt: 1_700_000_000_000,
      status: 'armed',
      enabled: true,
    });
  });

  it('refuses the 10,001st alert, and takes one again after a delete', () => {
    const stored: PriceAlert[] = Array.from({ length: ALERT_CAP }, (_, i) => ({
      id: `al_x_${i}`,
      symbol: 'CL',
      price: 50 + i / 100,
      startedAbove: true,
      note: '',
      createdAt: i,
      status: 'armed',
      enabled: true,
    }));
    localStorage.setItem(KEY, JSON.stringify(stored));
    const { e } = engine();
    expect(e.list()).toHaveLength(ALERT_CAP);
    expect(e.atCap()).toBe(true);
    expect(e.add('CL', 80)).toBeNull();
    e.remove('al_x_0');
    expect(e.atCap()).toBe(false);
    expect(e.add('CL', 80)).not.toBeNull();
    expect(e.atCap()).toBe(true);
  });

  it('survives a reload, and drops what cannot be read', () => {
    const { e } = engine();
    e.setPrice('ES', 10);
    e.add('ES', 9);
    e.toggle(e.add('GC', 2000)!.id);
    expect(new AlertEngine({ key: KEY }).list()).toEqual(e.list());

    const cases: [string, number][] = [
      ['not json', 0],
      ['{"symbol":"ES","price":5}', 0],
      [
        '[null,3,"x",{"symbol":"ES","price":0},{"symbol":1,"price":5},{"symbol":"ES","price":"5"},{"symbol":"ES","price":5,"extra":true}]',
        1,
      ],
    ];
    for (const [text, n] of cases) {
      localStorage.setItem(ALERTS_KEY, text);
      expect(loadAlerts()).toHaveLength(n);
    }
    expect(loadAlerts()[0]).toEqual({ symbol: 'ES', price: 5, extra: true });
  });

  it('keeps damaged storage aside, tells the user and keeps what can be read', () => {
    const seen: string[] = [];
    const off = onDamagedStore((k) => seen.push(k));
    const { e } = engine();
    e.setPrice('ES', 10);
    for (const p of [1, 2, 3, 4, 5]) e.add('ES', p);
    off();
    const whole = localStorage.getItem(KEY)!;
    const cut = whole.slice(0, -3);
    localStorage.setItem(KEY, cut);
    const heard = onDamagedStore((k) => seen.push(k));
    const again = engine().e;
    // The four alerts complete before the cut are kept, newest first.
    expect(again.list().map((a) => a.price)).toEqual([5, 4, 3, 2]);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe(cut);
    expect(seen).toEqual([KEY]);
    // The next change writes over the damaged text only after the copy was made.
    again.add('ES', 6);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe(cut);
    expect(loadAlerts(KEY).map((a) => a.price)).toEqual([6, 5, 4, 3, 2]);
    heard();
  });

  it('ignores a failing store', () => {
    const e = new AlertEngine({
      key: KEY,
      write: () => {
        throw new Error('full');
      },
    });
    e.setPrice('ES', 10);
    const a = e.add('ES', 9)!;
    let fired = 0;
    e.onFire(() => fired++);
    e.check('ES', 8);
    expect(fired).toBe(1);
    expect(e.list()[0]).toMatchObject({ id: a.id, status: 'triggered' });
  });
});

describe('alert texts', () => {
  it.each([
    [undefined, 2],
    [0, 2],
    [-1, 2],
    [1, 0],
    [0.25, 2],
    [0.00005, 5],
    [5e-7, 7],
    [1.5e-7, 8],
  ])('increment %s has %i decimals', (step, d) => {
    expect(incrementDecimals(step)).toBe(d);
  });

  it.each([
    ['PF_XRPUSD', 0.5123, 4, '0.5123'],
    ['ES', 5000.5, 2, '5000.50'],
    ['6J', 0.0065425, 7, '0.0065425'],
    ['ZN', 110.015625, 6, '110.015625'],
    ['USDJPY', 151.237, 3, '151.237'],
    ['BTC', 65005, 0, '65005'],
    ['pltr', 24.5, 2, '24.50'],
    ['???', 3, 2, '3.00'],
  ])('a %s level of %s is written with the tick decimals (%i): %s', (symbol, price, d, text) => {
    expect(priceDecimals(symbol)).toBe(d);
    expect(levelText(symbol, price)).toBe(text);
  });

  it('writes the level with the given decimals, as plain text', () => {
    expect(alertNotice({ symbol: '<b>ES</b>', price: 5000.5 }, 2)).toEqual({
      title: '<b>ES</b> price alert',
      text: 'crossed 5000.50',
    });
  });
});

describe('windows sharing the list', () => {
  // Two engines on one storage, as the main window and a detached chart window.
  const pair = () => [new AlertEngine({ key: KEY }), new AlertEngine({ key: KEY })] as const;
  const prices = (e: AlertEngine) => e.list().map((a) => a.price);

  it('lays each change over what the other window stored', () => {
    const [main, detached] = pair();
    detached.add('CL', 71.2);
    main.add('CL', 70); // main still held the empty list
    expect(prices(main)).toEqual([70, 71.2]);
    expect(loadAlerts(KEY).map((a) => a.price)).toEqual([70, 71.2]);

    detached.remove(detached.list()[0].id); // detached held [71.2]: removes it, keeps 70
    expect(loadAlerts(KEY).map((a) => a.price)).toEqual([70]);

    main.setPrice('CL', 71);
    detached.add('CL', 75);
    main.check('CL', 69.5); // fires 70 only; 75 from the other window survives
    expect(loadAlerts(KEY).map((a) => [a.price, a.status])).toEqual([
      [75, 'armed'],
      [70, 'triggered'],
    ]);
  });

  it('reloads on the storage event and keeps its list when storage is unreadable', () => {
    const [main, detached] = pair();
    let heard = 0;
    main.subscribe(() => heard++);
    detached.add('ES', 5000);
    window.dispatchEvent(new StorageEvent('storage', { key: KEY }));
    expect(prices(main)).toEqual([5000]);
    expect(heard).toBe(1);

    localStorage.setItem(KEY, 'not json');
    window.dispatchEvent(new StorageEvent('storage', { key: KEY }));
    main.add('ES', 4990);
    expect(prices(main)).toEqual([4990, 5000]);
  });
});
