// Drawing tools, built-in indicators and the closed-market badge in a real browser against
// the fake desktop shell, on demo bars.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  DEMO_FIXTURES,
  TIPS_SEEN,
  clickApart,
  frames,
  openDemoChart,
  startHarness,
  storedGrid,
  type Harness,
} from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
mkdirSync(SHOTS, { recursive: true });

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

// No source answers: the chart runs on demo bars.
const builtin = (i: number, native: string, overlay: boolean) => ({
  id: `ind_${i + 1}`,
  name: native,
  kind: 'builtin',
  source: '',
  visible: true,
  slot: i,
  builtin: { native, overlay },
});

const open = (opts: { storage?: Record<string, string>; clockAt?: number } = {}) => openDemoChart(h, opts);

// The user's drawings: the news marks the chart pins of its own are not among them.
const overlays = (page: Page) =>
  page.evaluate(() => (window.__lodeCharts?.[0]?.overlays() ?? []).filter((o) => o.groupId !== 'lodeEvents'));
const indicators = (page: Page) => page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? []);

/** A point of the stage in page coordinates, as fractions of its size. */
async function stagePoint(page: Page, fx: number, fy: number): Promise<{ x: number; y: number }> {
  const box = await page.locator('.cv-surface').first().boundingBox();
  if (!box) throw new Error('no stage');
  return { x: box.x + box.width * fx, y: box.y + box.height * fy };
}

describe('built-in indicators', () => {
  it('draws a stored list on its panes and profile groups, and brings the profiles back after a clear', async () => {
    const list = [
      builtin(0, 'MA', true),
      builtin(1, 'MACD', false),
      builtin(2, 'VRVP', true),
      builtin(3, 'SVP', true),
      builtin(4, 'AVP', true),
    ];
    const { ctx, page } = await open({ storage: { 'lodestone.indicators': JSON.stringify(list) } });
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.indicators().length ?? 0) >= 3);
    const inds = await indicators(page);
    expect(inds.find((i) => i.name === 'MA')?.paneId).toBe('candle_pane');
    expect(inds.find((i) => i.name === 'MACD')?.paneId).toBe('lodeBuiltinPane1');
    // The average price lies within the bars' range (the bars carry their turnover).
    const avp = (inds.find((i) => i.name === 'AVP')?.last as { avp?: number } | null)?.avp;
    const range = await page.evaluate(() => {
      const l = window.__lodeCharts?.[0]?.dataList() ?? [];
      return { lo: Math.min(...l.map((b) => b.low)), hi: Math.max(...l.map((b) => b.high)) };
    });
    expect(avp).toBeGreaterThan(range.lo);
    expect(avp).toBeLessThan(range.hi);

    const profileGroups = async () => {
      const o = await overlays(page);
      return {
        range: o.filter((x) => x.groupId === 'volumeProfile_2').length,
        session: o.filter((x) => x.groupId === 'sessionVolumeProfile_3').length,
      };
    };
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'volumeProfile_2'),
    );
    const before = await profileGroups();
    expect(before.range).toBe(1);
    expect(before.session).toBeGreaterThanOrEqual(1);
    expect((await overlays(page)).every((o) => o.name !== 'volumeProfile' || o.lock)).toBe(true);

    await page.click('button[aria-label="Clear all drawings"]');
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'volumeProfile_2'),
    );
    expect(await profileGroups()).toEqual(before);
    await ctx.close();
  });

  it('copies a corrupt stored list aside and starts without indicators', async () => {
    const { ctx, page } = await open({ storage: { 'lodestone.indicators': '[{"broken"' } });
    expect(await page.evaluate(() => localStorage.getItem('lodestone.indicators.corrupt'))).toBe('[{"broken"');
    expect((await indicators(page)).filter((i) => i.paneId.startsWith('lodeBuiltinPane'))).toEqual([]);
    await ctx.close();
  });
});

describe('drawing tools', () => {
  it('starts tools from Alt shortcuts, never while typing in a field', async () => {
    const { ctx, page } = await open();
    await page.mouse.move(...(Object.values(await stagePoint(page, 0.5, 0.5)) as [number, number]));

    // Alt+R without Shift starts nothing.
    await page.keyboard.press('Alt+KeyR');
    let p = await stagePoint(page, 0.4, 0.5);
    await page.mouse.click(p.x, p.y);
    expect(await overlays(page)).toEqual([]);

    await page.keyboard.press('Alt+KeyH');
    await page.mouse.click(p.x, p.y);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'horizontalStraightLine'),
    );

    await page.keyboard.press('Alt+Shift+KeyR');
    p = await stagePoint(page, 0.3, 0.3);
    await page.mouse.click(p.x, p.y);
    p = await stagePoint(page, 0.45, 0.6);
    await page.mouse.click(p.x, p.y);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'rect' && o.points.length === 2),
    );

    // In the symbol search Alt+H belongs to the field.
    await page.click('.cv-sym');
    const field = page.locator('.cv-search input');
    await field.focus();
    await page.evaluate(() => {
      (window as unknown as { __altH: boolean[] }).__altH = [];
      window.addEventListener('keydown', (e) =>
        (window as unknown as { __altH: boolean[] }).__altH.push(e.defaultPrevented),
      );
    });
    const count = (await overlays(page)).length;
    await field.press('Alt+KeyH');
    const seen = await page.evaluate(() => (window as unknown as { __altH: boolean[] }).__altH);
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((prevented) => !prevented)).toBe(true);
    await page.keyboard.press('Escape');
    await page.mouse.click(...(Object.values(await stagePoint(page, 0.6, 0.7)) as [number, number]));
    expect((await overlays(page)).length).toBe(count);
    await ctx.close();
  });

  it('locks a drawing from its menu so it no longer moves, and then offers Unlock', async () => {
    const { ctx, page } = await open();
    const at = await stagePoint(page, 0.5, 0.45);
    await page.mouse.move(at.x, at.y);
    await page.keyboard.press('Alt+KeyH');
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'horizontalStraightLine'),
    );
    // Move off and back so the library sees the pointer over the finished line.
    await page.mouse.move(at.x + 40, at.y + 40);
    await page.mouse.move(at.x - 80, at.y);
    await page.mouse.click(at.x - 80, at.y, { button: 'right' });
    await page.waitForSelector('.dt-menu');
    expect(await page.locator('.dt-menu .dt-menu-item').allTextContents()).toEqual(['Lock', 'Remove']);
    // The drawing's menu took the click: the chart's own menu stays shut.
    expect(await page.$('.cv-menu')).toBeNull();
    await page.click('.dt-menu-item:text-is("Lock")');
    await page.waitForSelector('.dt-menu', { state: 'detached', timeout: 30_000 });
    const [line] = await overlays(page);
    expect(line.lock).toBe(true);

    await page.mouse.move(at.x - 80, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x - 80, at.y + 80, { steps: 8 });
    await page.mouse.up();
    expect((await overlays(page))[0].points).toEqual(line.points);

    await page.mouse.click(at.x - 80, at.y, { button: 'right' });
    await page.waitForSelector('.dt-menu');
    expect(await page.locator('.dt-menu .dt-menu-item').allTextContents()).toEqual(['Unlock', 'Remove']);
    await page.click('.dt-menu-item:text-is("Remove")');
    expect(await overlays(page)).toEqual([]);
    await ctx.close();
  });

  it('completes a long position one to one', async () => {
    const { ctx, page } = await open();
    await page.click('button[aria-label="Positions and measurers"]');
    await page.click('.dt-item:has-text("Long position")');
    const a = await stagePoint(page, 0.4, 0.4);
    const b = await stagePoint(page, 0.55, 0.55);
    await clickApart(page, a);
    await clickApart(page, b);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'positionBox' && o.points.length === 3),
    );
    const [box] = (await overlays(page)).filter((o) => o.name === 'positionBox');
    const [entry, stop, target] = box.points.map((p) => p.value);
    expect(stop).toBeLessThan(entry);
    expect(target - entry).toBeCloseTo(entry - stop, 6);
    await ctx.close();
  });
});

describe('axis tags of a selected drawing', () => {
  /** A trend line from `a` to `a` + `d` drawn on a fresh window (1100 × 700 unless given), then selected, the pointer gone. */
  async function selectedLine(
    fa: { x: number; y: number },
    d: { x: number; y: number },
    size = { width: 1100, height: 700 },
    grid?: '2h',
  ) {
    const ctx = await h.context(size);
    const cells: Record<string, string> = grid ? { 'lodestone.grid:v1': storedGrid(grid, ['CL', 'ES']) } : {};
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: { ...TIPS_SEEN, ...cells } });
    page.setDefaultTimeout(60_000);
    await page.waitForFunction(
      (n) =>
        (window.__lodeCharts ?? []).length === n && (window.__lodeCharts ?? []).every((c) => c.dataList().length > 100),
      grid ? 2 : 1,
    );
    const a = await stagePoint(page, fa.x, fa.y);
    const b = { x: a.x + d.x, y: a.y + d.y };
    await page.mouse.move(a.x, a.y);
    await page.keyboard.press('Alt+KeyT');
    await clickApart(page, a);
    await clickApart(page, b);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'segment' && o.points.length === 2),
    );
    // Selected by a click on the line where the chart drew it: its ends snap to bars.
    const mid = await page.evaluate(() => {
      const c = window.__lodeCharts![0];
      const s = document.querySelector('.cv-surface')!.getBoundingClientRect();
      const line = c.overlays().find((o) => o.name === 'segment')!;
      const [p, q] = line.points.map((pt) => c.toPixel(pt.timestamp, pt.value)!);
      return { x: s.left + (p.x + q.x) / 2, y: s.top + (p.y + q.y) / 2 };
    });
    await clickApart(page, mid);
    // The pointer leaves the chart: the crosshair's own labels go.
    await page.mouse.move(5, 690);
    await frames(page, 3);
    return { ctx, page };
  }

  /**
   * The runs of the tags' fill on an axis's canvases, longer than 10 px: along a row just inside
   * the time axis's top edge, or down a column just inside the price axis's right edge (in the tags' padding).
   */
  const tagRuns = (page: Page, axis: 'time' | 'price') =>
    page.evaluate((axis) => {
      const surface = document.querySelector('.cv-surface')!.getBoundingClientRect();
      const plot = window.__lodeCharts![0].plotBox()!;
      const canvases = [...document.querySelectorAll<HTMLCanvasElement>('.cv-surface canvas')].filter((c) => {
        const r = c.getBoundingClientRect();
        if (r.width === 0) return false;
        return axis === 'time'
          ? r.top > surface.top + surface.height / 2 && r.height < 60
          : r.left >= surface.left + plot.right - 1 && r.top < surface.top + plot.bottom;
      });
      const length = Math.round(axis === 'time' ? surface.width : surface.height);
      const blue = new Array<boolean>(length).fill(false);
      for (const c of canvases) {
        const r = c.getBoundingClientRect();
        const k = c.width / r.width;
        const line =
          axis === 'time'
            ? c.getContext('2d')!.getImageData(0, Math.round(2 * k), c.width, 1).data
            : c.getContext('2d')!.getImageData(c.width - Math.round(2 * k), 0, 1, c.height).data;
        const from = axis === 'time' ? r.left - surface.left : r.top - surface.top;
        for (let i = 0; i < line.length / 4; i++) {
          const [red, g, bl, al] = [line[4 * i], line[4 * i + 1], line[4 * i + 2], line[4 * i + 3]];
          if (al > 200 && red < 60 && g > 90 && g < 150 && bl > 220) blue[Math.floor(from + i / k)] = true;
        }
      }
      const out: Array<[number, number]> = [];
      blue.forEach((on, x) => {
        if (!on) return;
        const last = out[out.length - 1];
        if (last && last[1] >= x - 1) last[1] = x;
        else out.push([x, x]);
      });
      return out.filter(([from, to]) => to - from > 10);
    }, axis);

  // Near the chart's left edge too, where a tag centred on its point would be cut.
  it.each([
    { width: 1100, height: 700, at: 0.55 },
    { width: 1440, height: 900, at: 0.55 },
    { width: 1100, height: 700, at: 0.03 },
    { width: 1440, height: 900, at: 0.03 },
  ])(
    'sets the time tags of a short trend line whole and apart on one chart at $width × $height, at $at of its width',
    async (c) => {
      // Two points 30 px apart: the library's centred tags, each some 100 px wide, would overlap.
      const { ctx, page } = await selectedLine(
        { x: c.at, y: 0.75 },
        { x: 30, y: -20 },
        { width: c.width, height: c.height },
      );
      const runs = await tagRuns(page, 'time');
      await page.screenshot({ path: `${SHOTS}/drawing-time-tags-${c.width}-${c.at}.png` });
      // Two tags, apart, of one length: neither cut at the chart's edge.
      expect(runs).toHaveLength(2);
      const [a, b] = runs.map(([from, to]) => to - from);
      expect(Math.abs(a - b), JSON.stringify(runs)).toBeLessThanOrEqual(4);
      await ctx.close();
    },
  );

  // In a 2-up grid a cell's time axis is some 190 px (1100) or 350 px (1440) wide: two tags with
  // the date used to overlap there, and a tag of a point near the cell's left edge was cut by it.
  it.each([
    { width: 1100, height: 700 },
    { width: 1440, height: 900 },
  ])('sets the time tags of a short trend line whole and apart in a 2-up cell at $width × $height', async (size) => {
    const { ctx, page } = await selectedLine({ x: 0.08, y: 0.6 }, { x: 30, y: -20 }, size, '2h');
    const runs = await tagRuns(page, 'time');
    await page.screenshot({ path: `${SHOTS}/drawing-time-tags-2up-${size.width}.png` });
    // Two tags, apart, of one length: neither cut at the cell's edge.
    expect(runs).toHaveLength(2);
    const [a, b] = runs.map(([from, to]) => to - from);
    expect(Math.abs(a - b), JSON.stringify(runs)).toBeLessThanOrEqual(4);
    await ctx.close();
  });

  it.each([
    { width: 1100, height: 700 },
    { width: 1440, height: 900 },
  ])(
    'sets the price tags of a level trend line one above the other on the price axis at $width × $height',
    async (size) => {
      // Two ends a pixel apart in height: the library's tags, centred on their prices, would cover each other.
      const { ctx, page } = await selectedLine({ x: 0.3, y: 0.5 }, { x: 160, y: 1 }, size);
      const runs = await tagRuns(page, 'price');
      await page.screenshot({ path: `${SHOTS}/drawing-price-tags-${size.width}.png` });
      // Two tags, apart.
      expect(runs).toHaveLength(2);
      await ctx.close();
    },
  );
});

describe('session windows', () => {
  it('shows the closed-market badge on a Saturday and hides the bar countdown', async () => {
    // Saturday 12 December 2026, 12:00 Chicago.
    const { ctx, page } = await open({ clockAt: Date.parse('2026-12-12T18:00:00Z') });
    const badge = page.locator('[data-market-closed]');
    await badge.waitFor();
    expect(await badge.getAttribute('aria-label')).toBe('Market closed. Hover for the reopen countdown.');
    await badge.hover();
    await page.waitForSelector('.cv-closed-card');
    expect(await page.textContent('.cv-closed-text')).toBe('This market is closed. It opens in 1 day and 5 hours.');
    expect(await page.textContent('.cv-closed-zone')).toBe('Exchange timezone: Chicago (UTC-6)');
    await page.waitForFunction(() => (document.querySelector('.cv-tag') as HTMLElement | null)?.style.display === '');
    expect(await page.evaluate(() => (document.querySelector('.cv-tag-count') as HTMLElement).style.display)).toBe(
      'none',
    );
    await ctx.close();
  });
});
