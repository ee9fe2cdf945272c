// Run by the test build in the main window (screens.sh), after the bundled paper seed
// (screens_seed.ts as `Seed`). Walks the program through the states a reviewer looks at and
// announces "screens-shot NAME" for each picture; the script takes them. Two kinds of run:
// SCREENS_RUN "paper" (a data source with a price: orders, alert, drawings, grid, compare,
// forecast) and "newcomer" (the first-run card with a Polygon key, demo bars, Rithmic).
// Answers what it measured per picture.
// The guided tour and the first-use tips would cover the pictures.
const dismiss = async () => {
  for (let i = 0; i < 10; i++) {
    const b = [...document.querySelectorAll('button')].find((e) => ['Skip', 'Got it'].includes(e.textContent.trim()));
    if (!b) return;
    b.click();
    await sleep(300);
  }
};
// `keep`: a note the picture is of stays.
const shot = async (name, keep = false) => {
  if (!keep) await dismiss();
  await sleep(2500);
  await L.invoke('log_event', { level: 'info', message: `screens-shot ${name}` });
  await sleep(1500);
};
const byText = (t, sel = 'button') => [...document.querySelectorAll(sel)].find((b) => b.textContent.trim() === t);
const quiet = () => {
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
};
const grid = (layout, symbols) =>
  JSON.stringify({
    layout,
    cells: symbols.map((symbol) => ({ symbol })),
    focused: 0,
    groups: symbols.map(() => null),
    slots: symbols.map((_, i) => i),
  });
const type = (input, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
// A pointer as a person moves it: events on whatever lies at the point, and the enter and
// leave events a moving pointer brings (the chart listens for its moves only once entered).
let hovered = [];
const mouse = (kind, x, y) => {
  const el = document.elementFromPoint(x, y);
  if (kind === 'mousemove') {
    const now = [];
    for (let e = el; e; e = e.parentElement) now.push(e);
    const at = { clientX: x, clientY: y, view: window };
    hovered.filter((e) => !now.includes(e)).forEach((e) => e.dispatchEvent(new MouseEvent('mouseleave', at)));
    now.filter((e) => !hovered.includes(e)).reverse().forEach((e) => e.dispatchEvent(new MouseEvent('mouseenter', at)));
    hovered = now;
  }
  el?.dispatchEvent(new MouseEvent(kind, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: kind === 'mousedown' ? 1 : 0, view: window }));
};
const clickAt = async (x, y) => {
  for (let i = 0; i < 4; i++) {
    mouse('mousemove', x - 4 + i, y);
    await sleep(30);
  }
  await sleep(400);
  mouse('mousedown', x, y);
  mouse('mouseup', x, y);
  mouse('click', x, y);
  await sleep(200);
};
const chartReady = (n) =>
  waitFor(() => (window.__lodeCharts ?? []).length === n && window.__lodeCharts.every((c) => c.dataList().length > 30), 60000);

// The price whose line runs at height `y` (page pixels) on chart `i`.
const priceAt = (i, y) => {
  const c = window.__lodeCharts[i];
  const surface = document.querySelectorAll('.grid-cell .cv-surface')[i].getBoundingClientRect();
  const t = c.dataList().at(-1).timestamp;
  const close = c.dataList().at(-1).close;
  let lo = close * 0.9;
  let hi = close * 1.1;
  for (let k = 0; k < 60; k++) {
    const mid = (lo + hi) / 2;
    if (c.toPixel(t, mid).y + surface.top > y) lo = mid;
    else hi = mid;
  }
  return lo;
};

// The moving average's legend pixels (its own colour) on the library's upper canvases of the
// first cell under `r`: the legend is written there, the average's line on the lower one.
const legendUnder = (r) => {
  let n = 0;
  for (const c of document.querySelector('.grid-cell').querySelectorAll('.cv-surface canvas')) {
    if (c.previousElementSibling?.tagName !== 'CANVAS' || c.nextElementSibling) continue;
    const b = c.getBoundingClientRect();
    const k = c.width / b.width;
    const x0 = Math.max(r.left, b.left), x1 = Math.min(r.right, b.right), y0 = Math.max(r.top, b.top), y1 = Math.min(r.bottom, b.bottom);
    if (x1 - x0 < 1 || y1 - y0 < 1) continue;
    const d = c.getContext('2d').getImageData(Math.round((x0 - b.left) * k), Math.round((y0 - b.top) * k), Math.round((x1 - x0) * k), Math.round((y1 - y0) * k)).data;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i] > 200 && d[i + 1] < 60 && d[i + 2] > 200) n++;
  }
  return n;
};

// What each widget of the first cell meets: its distance from its line, and whether it lies
// over the header, the quick-trade box, the average's legend or past the plot.
const widgets = () => {
  const cell = document.querySelector('.grid-cell');
  const plot = window.__lodeCharts[0].plotBox();
  const surface = cell.querySelector('.cv-surface').getBoundingClientRect();
  const rect = (e) => e?.getBoundingClientRect();
  const meets = (a, b) => !!a && !!b && b.width > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const header = rect(cell.querySelector('.cv-header'));
  const box = rect(document.querySelector('.trade-panel'));
  return [...cell.querySelectorAll('.oline, .posline')].flatMap((row) => {
    const w = rect(row.querySelector('.oline-widget, .posline-widget'));
    const rule = rect(row.querySelector('.oline-rule, .posline-rule'));
    if (!w || !rule || w.width === 0) return [];
    const line = (rule.top + rule.bottom) / 2;
    return [
      {
        what: row.querySelector('.oline-label, .posline-label')?.textContent ?? row.className,
        off: Math.round(Math.abs((w.top + w.bottom) / 2 - line)),
        overHeader: meets(w, header),
        overBox: meets(w, box),
        overLegend: legendUnder(w),
        pastPlot: w.left < surface.left - 0.5 || w.right > surface.left + plot.right + 0.5,
      },
    ];
  });
};

// The runs (longer than 10 px) of a selected drawing's tag fill on cell `i`'s axes, in the
// surface's pixels: along a row just inside the time axis's top, down a column just inside the
// price axis's right edge. Two runs apart per axis: the tags are whole and clear of each other.
const tagRuns = (i, axis) => {
  const root = document.querySelectorAll('.grid-cell')[i];
  const surface = root.querySelector('.cv-surface').getBoundingClientRect();
  const plot = window.__lodeCharts[i].plotBox();
  const length = Math.round(axis === 'time' ? surface.width : surface.height);
  const blue = new Array(length).fill(false);
  for (const c of root.querySelectorAll('.cv-surface canvas')) {
    const r = c.getBoundingClientRect();
    if (r.width === 0) continue;
    const take = axis === 'time' ? r.top > surface.top + surface.height / 2 && r.height < 60 : r.left >= surface.left + plot.right - 1 && r.top < surface.top + plot.bottom;
    if (!take) continue;
    const k = c.width / r.width;
    const ctx = c.getContext('2d');
    const line = axis === 'time' ? ctx.getImageData(0, Math.round(2 * k), c.width, 1).data : ctx.getImageData(c.width - Math.round(2 * k), 0, 1, c.height).data;
    const from = axis === 'time' ? r.left - surface.left : r.top - surface.top;
    for (let j = 0; j < line.length / 4; j++) {
      const [red, g, bl, al] = [line[4 * j], line[4 * j + 1], line[4 * j + 2], line[4 * j + 3]];
      if (al > 200 && red < 60 && g > 90 && g < 150 && bl > 220) blue[Math.floor(from + j / k)] = true;
    }
  }
  const out = [];
  blue.forEach((on, x) => {
    if (!on) return;
    const last = out[out.length - 1];
    if (last && last[1] >= x - 1) last[1] = x;
    else out.push([x, x]);
  });
  return out.filter(([a, b]) => b - a > 10);
};

// A short trend line near cell `i`'s left edge, then selected as a person does: a click on
// the line where the chart drew it (its ends snap to bars), the pointer coming along it.
// Answers where it lies and the tags its selection shows.
const drawAndSelect = async (i) => {
  const cell = document.querySelectorAll('.grid-cell')[i];
  const surface = cell.querySelector('.cv-surface').getBoundingClientRect();
  const c = window.__lodeCharts[i];
  const plot = c.plotBox();
  const a = { x: surface.left + plot.left + 0.08 * (plot.right - plot.left), y: surface.top + 0.6 * plot.bottom };
  const b = { x: a.x + 30, y: a.y - 20 };
  mouse('mousemove', a.x, a.y);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', altKey: true, bubbles: true }));
  await sleep(300);
  await clickAt(a.x, a.y);
  await clickAt(b.x, b.y);
  const line = await waitFor(() => c.overlays().find((o) => o.name === 'segment' && o.points.length === 2), 10000);
  if (!line) return { error: 'no line drawn' };
  const [p, q] = line.points.map((pt) => c.toPixel(pt.timestamp, pt.value)).map((pt) => ({ x: surface.left + pt.x, y: surface.top + pt.y }));
  const along = (f) => ({ x: p.x + f * (q.x - p.x), y: p.y + f * (q.y - p.y) });
  for (const f of [0.3, 0.35, 0.4, 0.45]) {
    const m = along(f);
    mouse('mousemove', m.x, m.y);
    await sleep(30);
  }
  const mid = along(0.5);
  mouse('mousemove', mid.x, mid.y);
  await sleep(400);
  mouse('mousedown', mid.x, mid.y);
  mouse('mouseup', mid.x, mid.y);
  mouse('click', mid.x, mid.y);
  await sleep(200);
  // The pointer leaves: the crosshair's own labels go.
  mouse('mousemove', 5, window.innerHeight - 5);
  await sleep(500);
  const round = (pt) => [Math.round(pt.x), Math.round(pt.y)];
  return { ends: [round(p), round(q)], time: tagRuns(i, 'time'), price: tagRuns(i, 'price') };
};

// The quick-trade box opened, then folded by its own fold button, a picture of each.
const foldShots = async (layout) => {
  const out = {};
  const box = () => document.querySelector('.trade-panel');
  const size = () => {
    const r = box()?.getBoundingClientRect();
    return r ? [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)] : null;
  };
  const toggle = () => box()?.querySelector('.tp-more') ?? box()?.querySelector('.tp-orders-fold');
  const press = async (open) => {
    const b = toggle();
    if (b && (b.getAttribute('aria-expanded') === 'true') !== open) b.click();
    await sleep(400);
    return b?.className ?? null;
  };
  out.button = await press(true);
  out.open = size();
  await shot(`unfolded-${layout}`);
  await press(false);
  out.folded = size();
  out.foldedAs = toggle()?.getAttribute('aria-expanded') ?? null;
  await shot(`folded-${layout}`);
  return out;
};

const run = window.SCREENS_RUN;
// The newcomer's run stops at the first-run card, which reachShell would skip.
if (run === 'paper') await reachShell();
const phase = Number(localStorage.getItem('lodestone.probe.screens') ?? '0');

if (run === 'paper' && phase === 0) {
  // First start: CL alone, a moving average over its candles; the paper book comes next start.
  quiet();
  localStorage.setItem('lodestone.grid:v1', grid('1', ['CL']));
  localStorage.setItem('lodestone.active', 'CL');
  localStorage.setItem(
    'lodestone.indicators',
    JSON.stringify([{ id: 'ind_1', name: 'MA', kind: 'builtin', source: '', visible: true, slot: 0, builtin: { native: 'MA', overlay: true, color: '#ff00ff' } }]),
  );
  localStorage.setItem('lodestone.probe.screens', '1');
  return { phase: 0, restart: true };
}

// The book at heights that show the faults, on the first cell's chart as it is now: a sell
// limit just under the header (under the quick-trade box), the take-profit a little lower,
// the rest spread down the chart; sells over the last bars' highs and buys under their lows.
// The program takes it at once, as from another window of its own, so the price cannot run
// through it before the pictures.
const seedBook = async () => {
  const header = document.querySelector('.grid-cell .cv-header').getBoundingClientRect();
  const surface = document.querySelector('.grid-cell .cv-surface').getBoundingClientRect();
  const c = window.__lodeCharts[0];
  const bottom = surface.top + c.plotBox().bottom;
  const at = (y) => Number(priceAt(0, y).toFixed(2));
  const bar = c.dataList().at(-1);
  const lastY = surface.top + c.toPixel(bar.timestamp, bar.close).y;
  const recent = c.dataList().slice(-3);
  const high = Number((Math.max(...recent.map((x) => x.high)) + 0.02).toFixed(2));
  const low = Number((Math.min(...recent.map((x) => x.low)) - 0.02).toFixed(2));
  const r2 = (v) => Number(v.toFixed(2));
  const under = (f) => at(lastY + f * (bottom - lastY));
  // Each on a line of its own, a few cents apart at the least.
  const sell0 = Math.max(at((header.bottom + 110 + lastY) / 2), high);
  const target = r2(Math.max(at(header.bottom + 110), sell0 + 0.02));
  const sell1 = r2(Math.max(at(header.bottom + 60), target + 0.02));
  const buyLimit = Math.min(under(0.3), low);
  const avg = r2(Math.min(under(0.55), buyLimit - 0.02));
  const book = { last: bar.close, sellLimits: [sell0, sell1], target, buyLimit, avg, stop: r2(Math.min(under(0.85), avg - 0.02)) };
  // Newer than what the program holds, or it keeps its own.
  const held = JSON.parse(localStorage.getItem(Seed.ACCOUNTS_KEY) ?? '{}').rev ?? 0;
  const text = JSON.stringify({ ...JSON.parse(Seed.paperAround('CL', book)), rev: held + 1000 });
  localStorage.setItem(Seed.ACCOUNTS_KEY, text);
  window.dispatchEvent(new StorageEvent('storage', { key: Seed.ACCOUNTS_KEY, newValue: text, storageArea: localStorage }));
  await waitFor(() => document.querySelectorAll('.grid-cell .oline-widget').length >= 3, 20000);
  return book;
};

if (run === 'paper' && phase === 1) {
  // A price alert whose line runs just under the header, drawn from the next start.
  if (!(await chartReady(1))) return { phase: 1, error: 'no CL bars' };
  await sleep(2000);
  const header = document.querySelector('.grid-cell .cv-header').getBoundingClientRect();
  const alert = Number(priceAt(0, header.bottom + 4).toFixed(2));
  const last = window.__lodeCharts[0].dataList().at(-1).close;
  localStorage.setItem(
    'lodestone.alerts',
    JSON.stringify([{ id: 'al_screens', symbol: 'CL', price: alert, startedAbove: alert < last, note: '', createdAt: Date.now(), status: 'armed', enabled: true }]),
  );
  localStorage.setItem('lodestone.probe.screens', '2');
  return { phase: 1, alert, restart: true };
}

if (run === 'paper' && phase === 2) {
  const out = { phase: 2 };
  if (!(await chartReady(1))) return { ...out, error: 'no CL bars' };
  await sleep(2000);
  out.book = await seedBook();
  await shot('single');
  out.single = widgets();
  out.readout = window.__lodeCharts[0].readoutRows();
  out.legendAt = window.__lodeCharts[0].legendAt();
  out.fold = await foldShots('single');

  // A short trend line, selected: its time and price tags on the axes. The first drawing
  // brings the note that drawings are not kept; the picture is of the tags, so it goes.
  out.drawing = await drawAndSelect(0);
  out.note = (await waitFor(() => byText('Got it'), 5000)) ? 'shown' : null;
  await shot('drawing-single');

  // Next start: two charts side by side, CL focused and ES beside it.
  localStorage.setItem('lodestone.grid:v1', grid('2h', ['CL', 'ES']));
  localStorage.setItem('lodestone.probe.screens', '3');
  return { ...out, restart: true };
}

if (run === 'paper') {
  const out = { phase: 3 };
  if (!(await chartReady(2))) return { ...out, error: 'no bars in the grid' };
  await sleep(2000);
  out.book = await seedBook();
  await shot('grid');
  out.grid = widgets();
  out.box = (() => {
    const b = document.querySelector('.trade-panel')?.getBoundingClientRect();
    return b ? [Math.round(b.width), Math.round(b.height)] : null;
  })();

  out.fold = await foldShots('grid');

  // The same line in the narrow cell: its tags must stay whole and apart there too.
  out.drawing = await drawAndSelect(0);
  await shot('drawing');

  // The second cell's forecast: its legend row says where the forecast came from.
  const second = document.querySelectorAll('.grid-cell')[1];
  const r = second.getBoundingClientRect();
  const down = (type) => second.querySelector('.cv-surface')?.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
  down('pointerdown');
  await waitFor(() => second.classList.contains('focused'), 5000);
  byText('Forecast')?.click();
  out.forecast = (await waitFor(() => second.querySelector('.lg-row[title*="orecast"]'), 20000))?.textContent ?? null;
  await shot('forecast');

  // Compare: the search for PF_ETHUSD.
  byText('+ vs')?.click();
  const input = await waitFor(() => document.querySelector('input[placeholder="Compare symbol…"]'), 10000);
  if (input) {
    input.focus();
    type(input, 'PF_ETHUSD');
    await sleep(1500);
  }
  await shot('compare');
  out.done = true;
  return out;
}

// The newcomer: the first-run card with a Polygon key, then demo futures, then Rithmic.
if (phase === 0) {
  const out = { phase: 0 };
  const key = await waitFor(() => document.querySelector('#cd-polygon-key'), 30000);
  if (!key) return { ...out, error: 'no first-run card' };
  type(key, 'pk-screens-0123456789');
  await sleep(300);
  document.querySelector('.login-submit')?.click();
  out.ok = (await waitFor(() => document.querySelector('.cd-ok, .login-error'), 20000))?.textContent ?? null;
  await shot('onboarding');
  byText('Start charting →')?.click();
  await waitFor(() => root(), 30000);
  quiet();
  await sleep(1000);
  for (let i = 0; i < 5 && (byText('Skip') || byText('Got it')); i++) {
    (byText('Skip') ?? byText('Got it')).click();
    await sleep(300);
  }
  out.symbol = document.querySelector('.cv')?.getAttribute('data-symbol') ?? null;
  await chartReady(1);
  await shot('newcomer');

  // Demo futures: CL on demo bars, no words over its candles.
  [...document.querySelectorAll('.tape-slot *')].find((e) => e.textContent.trim() === 'CL')?.click();
  await waitFor(() => document.querySelector('.cv[data-symbol="CL"]'), 20000);
  await chartReady(1);
  out.demoWords = document.querySelector('.cv-empty, .cv-nobars')?.textContent ?? null;
  await shot('demo');

  // Rithmic connected: CL's history names Rithmic's failure; the ladder says what it lacks.
  document.querySelector('.broker-btn')?.click();
  await waitFor(() => document.querySelector('.bp-tile[data-broker="rithmic"]'), 30000);
  document.querySelector('.bp-tile[data-broker="rithmic"]')?.click();
  const opt = await waitFor(() => [...document.querySelectorAll('.bp-field select option')].find((o) => !o.disabled && o.value), 15000);
  if (!opt) return { ...out, error: 'no Rithmic systems' };
  const [user, password] = document.querySelectorAll('.bp-field input');
  type(user, 'demo');
  type(password, 'demo-pass');
  await sleep(200);
  byText('Connect')?.click();
  out.rithmic = (await waitFor(() => document.querySelector('.bp-result'), 20000))?.textContent ?? null;
  byText('Done')?.click();
  await sleep(8000);
  out.header = document.querySelector('.cv-header')?.textContent ?? null;
  out.ladder = document.querySelector('.dom-loading')?.textContent ?? null;
  await shot('rithmic');
  out.done = true;
  return out;
}
return { error: `unknown run ${run} phase ${phase}` };
