// Page-test harness: serves the production build on 127.0.0.1 (a port chosen at run time)
// and drives Debian's chromium headless through playwright-core. No browser is ever
// downloaded.
import { readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { type Browser, type BrowserContext, type Page } from 'playwright-core';
import { launchChromium } from './chromium.mjs';
import { installFakeShell, type FakeConfig } from './fakeBridge';

export { CHROMIUM, launchChromium } from './chromium.mjs';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.json': 'application/json',
};

export function distDir(): string {
  const d = process.env.UI_DIST;
  if (!d) throw new Error('UI_DIST is not set (the global setup builds it)');
  return d;
}

export function serve(root: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    let path = decodeURIComponent(url.pathname);
    if (path === '/') path = '/index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(resolve(root))) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => {
      const addr = server.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      ok({ server, origin: `http://127.0.0.1:${port}` });
    }),
  );
}

export interface Harness {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
  /** A fresh context (its own local storage), as one run of the program; 1440 × 900 unless given. */
  context(viewport?: { width: number; height: number }): Promise<BrowserContext>;
  /**
   * Opens a window of the program in `ctx` with a fake shell. `firstRun` leaves local storage
   * empty, so the first-run data card shows.
   */
  open(
    ctx: BrowserContext,
    query?: string,
    cfg?: FakeConfig & {
      storage?: Record<string, string>;
      firstRun?: boolean;
      /** The page's clock stands at this time (ms); timers still run. */ clockAt?: number;
      /** Answer once the navigation is committed, not at the load event (for held resources). */
      early?: boolean;
    },
  ): Promise<Page>;
}

export async function startHarness(): Promise<Harness> {
  const { server, origin } = await serve(distDir());
  const browser = await launchChromium();
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
    context: (viewport = { width: 1440, height: 900 }) => browser.newContext({ viewport }),
    async open(ctx, query = '', cfg = {}) {
      const page = await ctx.newPage();
      // Pages open past the first-run data card and the guided tour unless a test asks for a
      // first run or stores otherwise.
      const seen = { 'lodestone.dataOnboarded': '1', 'lodestone.tour.seen.v1': '1' };
      const storage = { ...(cfg.firstRun ? {} : seen), ...(cfg.storage ?? {}) };
      await page.addInitScript((s: Record<string, string>) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, storage);
      await page.addInitScript(installFakeShell, cfg);
      if (cfg.clockAt !== undefined) await page.clock.setFixedTime(cfg.clockAt);
      await page.goto(`${origin}/index.html${query}`, cfg.early ? { waitUntil: 'commit' } : undefined);
      return page;
    },
  };
}

/** Command answers that leave every chart on demo bars: no history source, no live feed, no broker. */
export const DEMO_FIXTURES = {
  load_history: { err: 'no history' },
  load_daily: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
};

/** A stored price alert as the engine writes it: armed, enabled, waiting for a fall to its level. */
export const storedAlert = (i: number, symbol = 'CL', price = 60 + i) => ({
  id: `al_x_${i}`,
  symbol,
  price,
  startedAbove: true,
  note: '',
  createdAt: 1_700_000_000_000 + i,
  status: 'armed',
  enabled: true,
});

/** A stored moving average over the candles, as the indicators list keeps it. */
export const storedMa = (builtin: Record<string, unknown> = {}) => ({
  id: 'ind_1',
  name: 'MA',
  kind: 'builtin',
  source: '',
  visible: true,
  slot: 0,
  builtin: { native: 'MA', overlay: true, ...builtin },
});

/** A fresh window on demo bars, its first chart (CL) drawn with its history; the alert and DOM tips dismissed. */
export async function openDemoChart(
  h: Harness,
  opts: { storage?: Record<string, string>; clockAt?: number } = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context();
  const storage = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...(opts.storage ?? {}) };
  const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage, clockAt: opts.clockAt });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  return { ctx, page };
}

/** The smallest window the program is used at, and a common laptop one. */
export const WINDOW_SIZES: ReadonlyArray<{ width: number; height: number }> = [
  { width: 1100, height: 700 },
  { width: 1440, height: 900 },
];

/** The panel tips a trader has already seen, so that none stands over what a test looks at. */
export const TIPS_SEEN = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1' };

/** 240 one-minute bars up to now swinging two around `mid`, the last closing at it. */
export function swingBars(mid: number) {
  const last = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: 240 }, (_, i) => {
    const close = i === 239 ? mid : mid + Math.sin(i / 7) * 2;
    return { time: last - (239 - i) * 60, open: close - 0.05, high: close + 0.1, low: close - 0.1, close, volume: 100 };
  });
}

/** A camera for pictures of the page for a person to look at, kept when `env` names a folder. */
export function shotsTo(env: string): (page: Page, name: string) => Promise<void> {
  return async (page, name) => {
    const dir = process.env[env];
    if (dir) await page.screenshot({ path: `${dir}/${name}.png` });
  };
}

/**
 * Resolves once the page has called the command `name` and two frames have passed, so that
 * what the page does with a prompt answer has been drawn.
 */
export async function afterInvoke(page: Page, name: string): Promise<void> {
  await page.waitForFunction(
    (n) => (window as unknown as { __fake: { invokes(c: string): unknown[] } }).__fake.invokes(n).length > 0,
    name,
    { polling: 100 },
  );
  await frames(page);
}

/** Resolves after `n` animation frames of the page: what it put off to its next frame has run by then. */
export function frames(page: Page, n = 2): Promise<void> {
  return page.evaluate(
    (k) =>
      new Promise<void>((done) => {
        const step = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
        step(k);
      }),
    n,
  );
}

/**
 * Resolves when a timer of `ms` set now in the page fires. A page fires its timers of equal
 * or shorter delay in the order they were set, so this comes after every such timer the page
 * set before, however slow the machine: an order of events, not a length of time.
 */
export function pageTimer(page: Page, ms: number): Promise<void> {
  return page.evaluate((t) => new Promise<void>((done) => setTimeout(done, t)), ms);
}

/** How long after a press on the chart a second press counts as its double click (klinecharts). */
const CHART_DOUBLE_CLICK_MS = 500;

/**
 * Moves to a point of the chart and clicks there as a click of its own: the chart swallows a
 * second press within its double-click window unless it lands on the first, so this waits,
 * on the page's own timers, until the window of the press before has closed.
 */
export async function clickApart(page: Page, p: { x: number; y: number }): Promise<void> {
  await page.mouse.move(p.x, p.y, { steps: 4 });
  await pageTimer(page, CHART_DOUBLE_CLICK_MS);
  await page.mouse.click(p.x, p.y);
}

/** The stored chart grid of `symbols`, one cell each, in arrangement `layout`, the first focused. */
export function storedGrid(layout: string, symbols: readonly string[]): string {
  return JSON.stringify({
    layout,
    cells: symbols.map((symbol) => ({ symbol })),
    focused: 0,
    groups: symbols.map(() => null),
    slots: symbols.map((_, i) => i),
  });
}

/** What counts as a pixel of a mark: the chart's grey text, or a colour within a tolerance. */
export type PixelKind = { grey: true } | { rgb: [number, number, number]; tol: number };

/**
 * The solid pixels of `kind` that the first grid cell's chart canvases hold under each of
 * `boxes` (page pixels): marks written on the canvas that something on the page lies over.
 * `overlayOnly` reads only the library's upper canvases (legends, crosshair, drawings), not
 * the one holding candles and indicator lines.
 */
export function chartPixelsUnder(
  page: Page,
  boxes: ReadonlyArray<{ left: number; top: number; right: number; bottom: number }>,
  kind: PixelKind,
  overlayOnly = false,
): Promise<number[]> {
  return page.evaluate(
    ({ boxes, kind, overlayOnly }) => {
      const canvases = [...document.querySelectorAll<HTMLCanvasElement>('.grid-cell .cv-surface canvas')].filter(
        (c) =>
          c.closest('.grid-cell') === document.querySelector('.grid-cell') &&
          (!overlayOnly || (c.previousElementSibling?.tagName === 'CANVAS' && !c.nextElementSibling)),
      );
      const hit = (r: number, g: number, b: number) =>
        'grey' in kind
          ? r > 120 && Math.abs(r - g) < 14 && Math.abs(g - b) < 14
          : Math.abs(r - kind.rgb[0]) < kind.tol &&
            Math.abs(g - kind.rgb[1]) < kind.tol &&
            Math.abs(b - kind.rgb[2]) < kind.tol;
      return boxes.map((w) => {
        let n = 0;
        for (const cnv of canvases) {
          const r = cnv.getBoundingClientRect();
          const k = cnv.width / r.width;
          const x0 = Math.max(w.left, r.left);
          const x1 = Math.min(w.right, r.right);
          const y0 = Math.max(w.top, r.top);
          const y1 = Math.min(w.bottom, r.bottom);
          if (x1 - x0 < 1 || y1 - y0 < 1) continue;
          const d = cnv
            .getContext('2d')!
            .getImageData(
              Math.round((x0 - r.left) * k),
              Math.round((y0 - r.top) * k),
              Math.round((x1 - x0) * k),
              Math.round((y1 - y0) * k),
            ).data;
          for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && hit(d[i], d[i + 1], d[i + 2])) n++;
        }
        return n;
      });
    },
    { boxes, kind, overlayOnly },
  );
}
