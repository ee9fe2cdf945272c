// Run by the desktop program (test builds) in the main window once it has loaded, as the
// body of an async function; its answer is written as one JSON line by the shell.
// First run: checks the page, the bridge, events, frames and the served files, stores a
// mark in local storage and asks for a restart. Second run: reads the mark back.
// sleep, L, root and skip come from probe_prelude.js.
const within = (p, ms) => Promise.race([p, sleep(ms).then(() => 'timed out')]);
// A fresh install first shows the data onboarding card: skip it to reach the shell.
for (let i = 0; i < 1200 && !root() && !skip(); i++) await sleep(50);
const onboardingShown = !root() && !!skip();
if (onboardingShown) skip().click();
for (let i = 0; i < 1200 && !root(); i++) await sleep(50);

const mark = localStorage.getItem('lodestone.probe.mark');
if (mark) {
  localStorage.removeItem('lodestone.probe.mark');
  return { phase: 2, mark, inShell: !!L, orderLines: await seedPaper(), done: true };
}

// Seeds the paper account as another window would (a newer stored state and its storage
// event): a long position, a resting buy limit and that entry's take-profit, all inside the
// demo chart's recent range, then reports what the chart's order lines show.
async function seedPaper() {
  const hook = () => window.__lodeCharts?.[0];
  for (let i = 0; i < 1200 && !(hook()?.dataList().length > 0); i++) await sleep(50);
  const bars = hook()?.dataList() ?? [];
  if (!bars.length) return { err: 'no bars on the chart' };
  const symbol = hook().symbol();
  const recent = bars.slice(-60);
  const lo = Math.min(...recent.map((b) => b.low));
  const hi = Math.max(...recent.map((b) => b.high));
  const at = (f) => Math.round((lo + (hi - lo) * f) * 100) / 100;
  const key = 'lodestone.accounts:v1';
  let state;
  try {
    state = JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    state = null;
  }
  if (!state || !Array.isArray(state.metas) || !state.metas.length) {
    const id = 'acct-probe';
    state = { rev: 0, metas: [{ id, name: 'Paper', rules: { startBalance: 100000 } }], activeId: id, copyMode: false, brokers: {}, peak: [], day: [], locked: [], trades: [], pending: [] };
  }
  const id = state.activeId || state.metas[0].id;
  const book = state.brokers[id] ?? { positions: [], realized: [], ledger: [], fees: 0 };
  book.positions = [[symbol, { qty: 2, avg: at(0.35), banked: 0 }]];
  state.brokers[id] = book;
  state.pending = [{ id: 'acct-probe-1', accountId: id, symbol, side: 'buy', qty: 1, price: at(0.15), kind: 'limit', bracketTp: at(0.8) }];
  const { rev, ...rest } = state;
  const text = JSON.stringify({ rev: (rev ?? 0) + 1, ...rest });
  localStorage.setItem(key, text);
  window.dispatchEvent(new StorageEvent('storage', { key, newValue: text }));
  for (let i = 0; i < 1200 && !document.querySelector('.oline.tp.ghost'); i++) await sleep(50);
  await sleep(300);
  const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
  return {
    symbol,
    segs: texts('.oline.buy .oline-seg'),
    position: texts('.posline .posline-label'),
    result: texts('.posline .posline-pnl'),
    ghost: texts('.oline.tp.ghost .oline-label'),
  };
}

const out = { phase: 1, onboardingShown };
out.inShell = !!L;
out.label = L ? L.label : null;
out.view = root()?.dataset.view ?? null;
out.shellText = root()?.dataset.shell ?? null;
out.frame = {
  rail: document.querySelectorAll('.rail .rail-btn').length,
  panes: [...document.querySelectorAll('.work > [data-pane]')].map((e) => e.dataset.pane),
  topBarHeight: document.querySelector('.topbar')?.getBoundingClientRect().height ?? null,
  windowControls: document.querySelectorAll('.winctl button').length,
};
out.inlineScriptRan = document.documentElement.dataset.boot === '1';
out.background = getComputedStyle(document.body).backgroundColor;
out.styleSheets = document.styleSheets.length;

try {
  out.keys = { ok: await L.invoke('data_keys_present') };
} catch (e) {
  out.keys = { err: e };
}
try {
  out.nope = { ok: await L.invoke('nope') };
} catch (e) {
  out.nope = { err: e, type: typeof e };
}
try {
  out.badArgs = { ok: await L.invoke('log_event', { level: 'info' }) };
} catch (e) {
  out.badArgs = { err: e };
}

// A backend event: a log record reaches every window as "log://log".
const marker = 'probe-' + Math.random().toString(36).slice(2);
const seen = new Promise((resolve) => {
  const un = L.listen('log://log', (e) => {
    if (String(e.payload.message).includes(marker)) {
      un();
      resolve(e.payload);
    }
  });
});
await sleep(100);
await L.invoke('log_event', { level: 'info', message: marker });
out.logEvent = await within(seen, 60000);

// The page's own console errors reach the log through the forwarder as webview errors.
const forwarded = new Promise((resolve) => {
  const un = L.listen('log://log', (e) => {
    if (/\[webview\]\[ERROR\] probe/.test(String(e.payload.message))) {
      un();
      resolve(e.payload.message);
    }
  });
});
await sleep(100);
console.error('probe');
out.consoleError = await within(forwarded, 60000);

// An event between windows passes through the shell and comes back here too.
const echoed = new Promise((resolve) => {
  const un = L.listen('chart:closing', (e) => {
    un();
    resolve(e.payload);
  });
});
await sleep(100);
await L.emit('chart:closing', { symbol: 'ES.v.0' });
out.windowEvent = await within(echoed, 60000);

// A frame gets no shim, and its own call to the handler is refused.
const frame = document.createElement('iframe');
frame.src = '/index.html?view=frame';
const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
document.body.appendChild(frame);
await within(loaded, 60000);
out.frameShim = frame.contentWindow.__LODE__ === undefined ? 'absent' : 'present';
try {
  const h = frame.contentWindow.webkit?.messageHandlers?.lode;
  if (!h) {
    out.frameCall = { err: 'no handler in the frame' };
  } else {
    const r = await frame.contentWindow.eval(
      "window.webkit.messageHandlers.lode.postMessage('guess\\u001fc\\u001flog_event\\u001f{\"level\":\"info\",\"message\":\"from a frame\"}')",
    );
    out.frameCall = r && r[0] === '1' ? { ok: r } : { err: String(r).slice(1) };
  }
} catch (e) {
  out.frameCall = { err: String(e) };
}
frame.remove();

// Served files: a missing one is 404; pages carry the policy and their type.
const missing = await fetch('/assets/nope.js');
out.missingStatus = missing.status;
const page = await fetch('/index.html');
out.pageType = page.headers.get('content-type');
out.csp = page.headers.get('content-security-policy');
const icon = await fetch('/favicon.svg');
out.iconType = icon.headers.get('content-type');

// Capability: the dialog extension is the backend's alone; unknown labels are refused.
try {
  await L.op('message', { text: 'hi' });
  out.dialogOp = 'allowed';
} catch (e) {
  out.dialogOp = e;
}
try {
  await L.op('createWindow', { label: 'evil', query: '' });
  out.badWindow = 'created';
} catch (e) {
  out.badWindow = e;
}
out.appVersion = await L.op('appVersion');

// The backend's OK/Cancel dialog: modal, over the main window, answered on the main loop.
// Each is waited for until it shows (a busy machine may take seconds).
const shownDialog = async () => {
  for (let i = 0; i < 600; i++) {
    const d = await L.op('probeDialog');
    if (d?.open) return d;
    await sleep(100);
  }
  return null;
};
const asked = L.op('probeConfirm', { title: 'Live order', message: 'Send a live order?' });
out.dialog = await shownDialog();
await L.op('probeDialogRespond', { answer: 'ok' });
out.confirmOk = await within(asked, 60000);
const asked2 = L.op('probeConfirm', { title: 'Live order', message: 'Again?' });
await shownDialog();
await L.op('probeDialogRespond', { answer: 'cancel' });
out.confirmCancel = await within(asked2, 60000);
const asked3 = L.op('probeConfirm', { title: 'Live order', message: 'Once more?' });
await shownDialog();
await L.op('probeDialogRespond', { answer: 'dismiss' });
out.confirmDismiss = await within(asked3, 60000);

// Detached windows: a chart by its sanitised label, and at most one editor.
out.chart = await L.op('createWindow', { label: 'chart-ES-v-0', query: 'view=chart&symbol=ES.v.0', title: 'ES.v.0' });
out.editor1 = await L.op('createWindow', { label: 'indicator-editor', query: 'view=editor', title: 'Indicator editor' });
out.editor2 = await L.op('createWindow', { label: 'indicator-editor', query: 'view=editor', title: 'Indicator editor' });
out.windows = await L.op('listWindows');

localStorage.setItem('lodestone.probe.mark', marker);
out.restart = true;
return out;
