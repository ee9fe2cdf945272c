// The first-paint benchmark's chart-view page (see ../firstPaint.mjs): the interface's own
// ChartView, built as the product builds it, fed a history of n one-minute bars. The clock
// runs from the moment the history is handed to the view until two animation frames after
// the chart holds every bar, as the bare page times the library from its data loader.
import { createRoot } from 'react-dom/client';
import ChartView from '../../src/chart/ChartView';
import type { Candle, Instrument } from '../../src/market/instruments';
import type { ChartData } from '../../src/market/marketData';

declare global {
  interface Window {
    viewFirstPaint: (n: number) => Promise<{ ms: number; syncMs: number; surface: string }>;
    viewMount: () => Promise<void>;
    viewPrepare: (n: number) => void;
    viewGo: () => Promise<{ ms: number; syncMs: number; surface: string }>;
  }
}

const frame = () => new Promise<void>((ok) => requestAnimationFrame(() => ok()));
const frames = async () => {
  await frame();
  await frame();
};

/** The same seeded one-minute walk as the bare page, as the view's candles (time in seconds). */
function candles(n: number): Candle[] {
  let seed = 42;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  const end = Date.UTC(2024, 0, 2, 0, 0);
  const out = new Array<Candle>(n);
  let close = 100;
  for (let i = 0; i < n; i++) {
    const open = close;
    close = Math.max(1, open + (rnd() - 0.5) * 0.6);
    const high = Math.max(open, close) + rnd() * 0.3;
    const low = Math.min(open, close) - rnd() * 0.3;
    out[i] = { time: (end - (n - 1 - i) * 60000) / 1000, open, high, low, close, volume: Math.round(rnd() * 1000) };
  }
  return out;
}

const instrument: Instrument = { symbol: 'BENCH', name: 'Bench', dbSymbol: 'BENCH', group: 'Bench', tick: 0.01, pv: 1 };

let mounted: {
  host: HTMLElement;
  give: (bars: Candle[]) => void;
  history: Promise<Candle[]>;
  root: ReturnType<typeof createRoot>;
} | null = null;

/** Mounts the view on an empty history and lets it settle, so its own first paint is not counted. */
async function mount(): Promise<void> {
  const host = document.getElementById('host') as HTMLElement;
  let give: (bars: Candle[]) => void = () => {};
  const history = new Promise<Candle[]>((ok) => (give = ok));
  const data: ChartData = {
    symbol: 'BENCH · Bench',
    instrument,
    loadHistory: () => history,
    loadBook: () => Promise.resolve({ last: 0, bids: [], asks: [] }),
    subscribe: () => () => {},
    lastPrice: () => undefined,
    isDemo: () => false,
    dispose: () => {},
  };
  const root = createRoot(host);
  root.render(
    <ChartView
      marketData={data}
      events={[]}
      instrument={instrument}
      qty={1}
      forecastOn={false}
      onForecastToggle={() => {}}
    />,
  );
  for (let i = 0; i < 100 && !window.__lodeCharts?.length; i++) await frame();
  await frames();
  mounted = { host, give, history, root };
}

let prepared: Candle[] = [];

/** The candles for the next paint, made before the clock starts. */
function prepare(n: number): void {
  prepared = candles(n);
}

/** Hands the mounted view the prepared bars and times its first paint of them. */
async function go(): Promise<{ ms: number; syncMs: number; surface: string }> {
  if (!mounted) throw new Error('no view mounted');
  const { host, give, history } = mounted;
  const hook = window.__lodeCharts?.[window.__lodeCharts.length - 1];
  if (!hook) throw new Error('the chart view made no chart');
  const bars = prepared;
  const n = bars.length;
  performance.mark('first-paint-start');
  const t0 = performance.now();
  give(bars);
  await history;
  const t1 = performance.now();
  for (let i = 0; i < 100 && hook.dataList().length !== n; i++) await frame();
  await frames();
  const ms = performance.now() - t0;
  performance.mark('first-paint-end');
  const loaded = hook.dataList().length;
  const surface = host.querySelector('.cv-surface');
  const size = surface ? `${surface.clientWidth}x${surface.clientHeight}` : '?';
  if (loaded !== n) throw new Error(`chart holds ${loaded} bars, expected ${n}`);
  return { ms, syncMs: t1 - t0, surface: size };
}

function unmount(): void {
  mounted?.root.unmount();
  mounted = null;
}

async function paint(n: number): Promise<{ ms: number; syncMs: number; surface: string }> {
  prepare(n);
  try {
    return await go();
  } finally {
    unmount();
  }
}

// The steps one by one, for profiling the timed part alone.
window.viewMount = mount;
window.viewPrepare = prepare;
window.viewGo = go;
window.viewFirstPaint = async (n) => {
  await mount();
  return paint(n);
};
