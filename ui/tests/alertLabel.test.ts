// A price alert's label on the chart stays clear of the chart's header and the quick-trade box
// when its line runs just under them, in a single chart and a 2-up grid at both window sizes.
// Pictures go to GRID_SHOTS when it names a folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  chartPixelsUnder,
  DEMO_FIXTURES,
  frames,
  type Harness,
  shotsTo,
  startHarness,
  storedAlert,
  storedGrid,
  swingBars,
  TIPS_SEEN,
} from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('GRID_SHOTS');
const LAST = 1163.57;

function storage(layout: '1' | '2h', alerts: unknown[]): Record<string, string> {
  const n = layout === '1' ? 1 : 2;
  return {
    ...TIPS_SEEN,
    'lodestone.alerts': JSON.stringify(alerts),
    'lodestone.grid:v1': storedGrid(layout, ['CL', 'ES'].slice(0, n)),
  };
}

async function open(size: { width: number; height: number }, layout: '1' | '2h', alerts: unknown[]): Promise<Page> {
  const ctx = await h.context(size);
  const page = await h.open(ctx, '', {
    fixtures: { ...DEMO_FIXTURES, load_history: swingBars(LAST) },
    storage: storage(layout, alerts),
  });
  page.setDefaultTimeout(60_000);
  await page.waitForFunction(
    (k) =>
      (window.__lodeCharts ?? []).length === k && (window.__lodeCharts ?? []).every((c) => c.dataList().length > 0),
    layout === '1' ? 1 : 2,
  );
  await frames(page, 10);
  return page;
}

/** The price whose line runs `below` px under the first chart's header. */
function priceUnderHeader(page: Page, below: number): Promise<number> {
  return page.evaluate((below) => {
    const c = window.__lodeCharts![0];
    const surface = document.querySelector('.cv-surface')!.getBoundingClientRect();
    const header = document.querySelector('.cv-header')!.getBoundingClientRect();
    const want = header.bottom + below - surface.top;
    const t = c.dataList().at(-1)!.timestamp;
    let lo = 1000;
    let hi = 1400;
    for (let k = 0; k < 60; k++) {
      const mid = (lo + hi) / 2;
      const y = c.toPixel(t, mid)!.y;
      if (y > want) lo = mid;
      else hi = mid;
    }
    return Math.round(lo * 100) / 100;
  }, below);
}

/** The alert colour's (#e0a23b) pixels on the first chart's canvases under `selector`'s box. */
async function alertPixelsUnder(page: Page, selector: string): Promise<number> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) return 0;
  const [n] = await chartPixelsUnder(
    page,
    [{ left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height }],
    { rgb: [224, 162, 59], tol: 22 },
  );
  return n;
}

describe('a price alert line just under the header', () => {
  it.each([
    [1100, 700, '1'],
    [1100, 700, '2h'],
    [1440, 900, '1'],
    [1440, 900, '2h'],
  ] as const)('at %i × %i, arrangement %s, writes its label clear of the header', async (width, height, layout) => {
    const probe = await open({ width, height }, layout, []);
    const price = await priceUnderHeader(probe, 4);
    await probe.context().close();
    const page = await open({ width, height }, layout, [storedAlert(0, 'CL', price)]);
    await page.waitForFunction(() =>
      (window.__lodeCharts![0] as unknown as { overlays(): Array<{ name: string }> })
        .overlays()
        .some((o) => o.name === 'alertLine'),
    );
    await frames(page, 4);
    await shot(page, `alert-label-${layout}-${width}`);
    expect(await alertPixelsUnder(page, '.grid-cell .cv-header')).toBe(0);
    await page.context().close();
  });
});
