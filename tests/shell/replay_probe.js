// Run by the test build in the main window (tests/shell/replay_xvfb.sh): a paper buy limit
// rests in "Paper"; a bar replay from "First available bar" is stepped, trades on its own
// account and is exited; the stored paper accounts must read exactly as before.
await reachShell();
const shot = (name) => L.invoke('log_event', { level: 'info', message: `replay-shot ${name}` });
const byText = (t) => [...document.querySelectorAll('button')].find((b) => b.textContent === t);
localStorage.setItem('lodestone.tour.seen.v1', '1');
for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
  localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
const tour = await waitFor(() => byText('Skip'), 30000);
tour?.click();
await sleep(300);
for (let i = 0; i < 5 && byText('Got it'); i++) {
  byText('Got it').click();
  await sleep(200);
}
const out = { phase: 1, restart: false };
const KEY = 'lodestone.accounts:v1';

// A resting buy well under the market in the real account, from the ladder.
const mark = await waitFor(() => document.querySelector('.dom-row.mark'), 30000);
if (!mark) return { ...out, error: 'no ladder rows' };
await sleep(1500);
const rows = [...document.querySelectorAll('.dom-row')];
const i = rows.indexOf(document.querySelector('.dom-row.mark'));
rows[Math.min(rows.length - 1, i + 12)].querySelector('.dom-bidcell').click();
out.order = (await waitFor(() => document.querySelector('.dom-ord'), 30000))?.title ?? null;
await sleep(3000);
const before = localStorage.getItem(KEY);
out.storedBefore = before ? before.length : 0;

const keys = (n, shift) => {
  for (let k = 0; k < n; k++)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: shift, bubbles: true }));
};
document.querySelector('button[data-tour="replay"]')?.click();
await sleep(300);
[...document.querySelectorAll('.rp-menu .ctb-item')].find((b) => b.textContent === 'First available bar')?.click();
out.replayBar = !!(await waitFor(() => document.querySelector('.rp-bar'), 30000));
const tag = () => document.querySelector('.acct-tag')?.textContent ?? '';
await waitFor(() => tag().startsWith('Replay'), 30000);
out.account = tag();
keys(5, true);
// A quick-trade buy on the replay account at the replayed price, then more replayed bars.
await waitFor(() => window.__lodeCharts?.[0]?.dataList().length === 51, 30000);
out.replayClose = window.__lodeCharts?.[0]?.dataList().at(-1)?.close ?? null;
const ask = () => document.querySelector('.tp-side.buy .tp-px')?.textContent ?? null;
await waitFor(() => Math.abs(Number(ask()) - out.replayClose) < 0.05, 30000);
out.replayAsk = ask();
document.querySelector('.tp-side.buy')?.click();
const pos = () => document.querySelector('.tp-pos')?.textContent ?? '';
await waitFor(() => pos().startsWith('+1'), 30000);
out.replayPosition = pos();
keys(3, false);
await sleep(1500);
await shot('replay');
await sleep(2500);
out.during = localStorage.getItem(KEY) === before;
document.querySelector('.rp-exit')?.click();
await waitFor(() => !document.querySelector('.rp-bar'), 30000);
await waitFor(() => tag().startsWith('Paper') && pos().startsWith('Flat'), 30000);
await sleep(1000);
out.accountAfter = tag();
out.same = localStorage.getItem(KEY) === before;
out.positionAfter = document.querySelector('.tp-pos')?.textContent ?? null;
await shot('after');
await sleep(2500);
out.done = true;
return out;
