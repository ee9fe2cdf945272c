import { describe, expect, it, vi } from 'vitest';
import type { Chart } from 'klinecharts';
import type { PriceAlert } from '../../alerts/alerts';
import { ALERT_GROUP, MAX_ALERT_LINES, drawAlertLines } from './useAlertLines';
import { chartMenuItems } from './useChartMenu';

const deps = (over: Partial<Parameters<typeof chartMenuItems>[1]> = {}) => ({
  tick: 0.25,
  qty: 2,
  paperAllowed: true,
  referenceClose: 5000,
  resetView: vi.fn(),
  copy: vi.fn(),
  addAlert: vi.fn(),
  order: vi.fn(),
  ...over,
});

describe('chartMenuItems', () => {
  it.each([
    [
      true,
      5000,
      [
        'Reset chart view',
        'Copy price 5001.25',
        'Set alert at 5001.25',
        'Buy stop 2 @ 5001.25',
        'Sell limit 2 @ 5001.25',
      ],
    ],
    [
      true,
      5001.25,
      [
        'Reset chart view',
        'Copy price 5001.25',
        'Set alert at 5001.25',
        'Buy limit 2 @ 5001.25',
        'Sell limit 2 @ 5001.25',
      ],
    ],
    [
      true,
      0,
      [
        'Reset chart view',
        'Copy price 5001.25',
        'Set alert at 5001.25',
        'Buy limit 2 @ 5001.25',
        'Sell limit 2 @ 5001.25',
      ],
    ],
    [false, 5000, ['Reset chart view', 'Copy price 5001.25', 'Set alert at 5001.25']],
  ])('paper %s, close %d', (paperAllowed, referenceClose, want) => {
    const items = chartMenuItems(5001.25, deps({ paperAllowed, referenceClose }));
    expect(items.map((i) => i.label)).toEqual(want);
    expect(items.filter((i) => i.sepBefore).map((i) => i.label)).toEqual(paperAllowed ? [want[2], want[3]] : [want[2]]);
  });

  it('offers no order while the symbol has no real price, only the reason', () => {
    const why = 'the chart shows demo bars until Databento serves CL; demo prices are never traded';
    const order = vi.fn();
    const items = chartMenuItems(1162.79, deps({ tick: 0.01, qty: 1, referenceClose: 1163.57, noPrice: why, order }));
    expect(items.map((i) => [i.label, i.sepBefore ?? false, i.run === undefined])).toEqual([
      ['Reset chart view', false, false],
      ['Copy price 1162.79', false, false],
      ['Set alert at 1162.79', true, false],
      [`No price to trade at: ${why}.`, true, true],
    ]);
    // Outside paper and replay there was no order to refuse.
    expect(chartMenuItems(1162.79, deps({ tick: 0.01, paperAllowed: false, noPrice: why })).length).toBe(3);
  });

  it('runs each action with the menu price', () => {
    const order = vi.fn();
    const d = deps({ order });
    const items = chartMenuItems(5001.25, d);
    items.forEach((i) => i.run?.());
    expect(d.resetView).toHaveBeenCalledOnce();
    expect(d.copy).toHaveBeenCalledWith('5001.25');
    expect(d.addAlert).toHaveBeenCalledWith(5001.25);
    expect(order.mock.calls).toEqual([
      ['buy', 'stop'],
      ['sell', 'limit'],
    ]);
  });
});

describe('drawAlertLines', () => {
  it('draws at most the bound of the alerts, those nearest the last price, out of 10,000 on one symbol', () => {
    const created: Array<{ points: Array<{ value: number }> }> = [];
    const chart = {
      createOverlay: (o: (typeof created)[number]) => created.push(o),
      removeOverlay: () => true,
    } as unknown as Chart;
    const alerts = Array.from({ length: 10_000 }, (_, i) => ({ price: 1 + i * 0.01, status: 'armed' })) as PriceAlert[];
    drawAlertLines(chart, alerts, 60_000, 0.01, 50);
    expect(created).toHaveLength(MAX_ALERT_LINES);
    const drawn = created.map((o) => o.points[0].value);
    expect(Math.max(...drawn.map((p) => Math.abs(p - 50)))).toBeLessThan(0.51);
  });

  it('rebuilds the group with one locked line per alert', () => {
    const created: unknown[] = [];
    const removed: unknown[] = [];
    const chart = {
      createOverlay: (o: unknown) => created.push(o),
      removeOverlay: (o: unknown) => removed.push(o),
    } as unknown as Chart;
    const alerts = [
      { price: 71.2, status: 'armed' },
      { price: 70, status: 'triggered' },
    ] as PriceAlert[];
    drawAlertLines(chart, alerts, 60_000, 0.01);
    expect(removed).toEqual([{ groupId: ALERT_GROUP }]);
    expect(created).toEqual([
      expect.objectContaining({
        name: 'alertLine',
        groupId: ALERT_GROUP,
        lock: true,
        points: [{ timestamp: 60_000, value: 71.2 }],
        extendData: { status: 'armed', label: '71.20' },
      }),
      expect.objectContaining({ extendData: { status: 'triggered', label: '70.00' } }),
    ]);
  });

  it('keeps going past a library error', () => {
    let n = 0;
    const chart = {
      createOverlay: () => {
        n += 1;
        if (n === 1) throw new Error('boom');
      },
      removeOverlay: () => {
        throw new Error('gone');
      },
    } as unknown as Chart;
    expect(() => drawAlertLines(chart, [{ price: 1 }, { price: 2 }] as PriceAlert[], 0, 1)).not.toThrow();
    expect(n).toBe(2);
  });
});
