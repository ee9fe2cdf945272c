// The last-price tag drawn against a stand-in chart, with frames run on timers.
import type { Chart, KLineData } from 'klinecharts';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Instrument } from '../market/instruments';
import { currentSettings } from '../settings/store';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { renderHook, settle, type MountedHook } from './hookHarness';
import { MINUTES_PER_WEEK } from './timeframes';
import { useLastPriceTag } from './useLastPriceTag';

let frames = 0;
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
  frames++;
  return setTimeout(() => cb(0), 0) as unknown as number;
});
vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));

const inst: Instrument = {
  symbol: 'ZZ',
  name: 'Test Future',
  dbSymbol: 'ZZ.v.0',
  group: 'Energy',
  tick: 0.01,
  pv: 1000,
};

let refs: ChartRefs;
let bar: KLineData;
let y: number;
let mounted: MountedHook<boolean, void> | null = null;
let actions: Map<string, () => void>;

beforeEach(() => {
  refs = createChartRefs(inst, 1);
  bar = { timestamp: 1_700_000_040_000, open: 70, high: 70.5, low: 69.9, close: 70.25 };
  y = 50;
  frames = 0;
  actions = new Map();
  refs.chart.current = {
    getDataList: () => [bar],
    convertToPixel: () => ({ y }),
    subscribeAction: (type: string, fn: () => void) => actions.set(type, fn),
    unsubscribeAction: (type: string) => actions.delete(type),
  } as unknown as Chart;
  const stage = document.createElement('div');
  Object.defineProperty(stage, 'clientHeight', { value: 300 });
  const tag = document.createElement('div');
  tag.style.display = 'none';
  tag.append(document.createElement('span'), document.createElement('span'));
  stage.append(tag);
  refs.dom.stage.current = stage;
  refs.dom.tag.current = tag;
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const tag = () => refs.dom.tag.current as HTMLDivElement;
const price = () => tag().children[0] as HTMLElement;
const count = () => tag().children[1] as HTMLElement;

describe('last-price tag', () => {
  it('shows the last close in the up colour at its height, with the bar countdown', async () => {
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), true);
    await settle(5);
    expect(tag().style.display).toBe('');
    expect(tag().style.top).toBe('50px');
    expect(price().textContent).toBe('70.25');
    expect(count().textContent).toMatch(/^\d\d:\d\d$/);
    const bg = tag().style.background;
    const probe = document.createElement('div');
    probe.style.background = currentSettings().candleUpColor;
    expect(bg).toBe(probe.style.background);
  });

  it('shows no countdown from week bars on', async () => {
    refs.tf.current = MINUTES_PER_WEEK;
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), true);
    await settle(5);
    expect(price().textContent).toBe('70.25');
    expect(count().style.display).toBe('none');
  });

  it('hides the tag while the last close is outside the stage', async () => {
    y = 400;
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), true);
    await settle(5);
    expect(tag().style.display).toBe('none');
    y = 120;
    refs.handedOver.current?.();
    await settle(5);
    expect(tag().style.display).toBe('');
    expect(tag().style.top).toBe('120px');
  });

  it('follows a scroll of the chart', async () => {
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), true);
    await settle(5);
    y = 80;
    actions.get('onScroll')?.();
    await settle(5);
    expect(tag().style.top).toBe('80px');
  });

  it('asks for no frames while nothing changes, but the countdown once a second', async () => {
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), true);
    await settle(5);
    const before = frames;
    await settle(300);
    expect(frames - before).toBeLessThanOrEqual(1);
  });

  it('draws nothing while the chart record turns it off', async () => {
    mounted = renderHook((on: boolean) => useLastPriceTag(refs, on), false);
    await settle(5);
    expect(tag().style.display).toBe('none');
    expect(price().textContent).toBe('');
  });
});
