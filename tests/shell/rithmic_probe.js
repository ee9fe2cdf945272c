// Run by the test build in the main window (tests/shell/rithmic_xvfb.sh) against the fake
// Rithmic gateway: connects from the broker picker's Rithmic card, then checks the active
// broker, the attribution badge, the depth ladder on the fake's book, the quick-trade
// panel's prices on the tick grid and a market buy.
await reachShell();
const type = (input, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const shot = (name) => L.invoke('log_event', { level: 'info', message: `rithmic-shot ${name}` });
localStorage.setItem('lodestone.tour.seen.v1', '1');
for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
  localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
const out = { phase: 1, restart: false };
const byText = (t) => [...document.querySelectorAll('button')].find((b) => b.textContent === t);
// The guided tour and the first-use tips would cover the card in the pictures.
const tour = await waitFor(() => byText('Skip'), 30000);
tour?.click();
await sleep(300);
for (let i = 0; i < 5 && byText('Got it'); i++) {
  byText('Got it').click();
  await sleep(200);
}
// The window repaints a little after the page changes; pictures wait for it.
const settle = () => sleep(2500);

document.querySelector('.broker-btn')?.click();
await waitFor(() => document.querySelector('.bp-tile[data-broker="rithmic"]'), 30000);
document.querySelector('.bp-tile[data-broker="rithmic"]')?.click();
const opt = await waitFor(() => [...document.querySelectorAll('.bp-field select option')].find((o) => !o.disabled && o.value), 15000);
out.systems = [...document.querySelectorAll('.bp-field select option')].map((o) => o.textContent);
if (!opt) return { ...out, error: 'no systems' };
const [user, password] = document.querySelectorAll('.bp-field input');
type(user, 'demo');
type(password, 'demo-pass');
await sleep(200);
await settle();
await shot('form');
await sleep(1000);
[...document.querySelectorAll('button')].find((b) => b.textContent === 'Connect')?.click();
const res = await waitFor(() => document.querySelector('.bp-result'), 20000);
out.result = res?.textContent ?? null;
out.activeBroker = JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}').activeBroker ?? null;
await settle();
await shot('connected');
await sleep(1000);
[...document.querySelectorAll('button')].find((b) => b.textContent === 'Done')?.click();

out.badge = !!(await waitFor(() => document.querySelector('.rithmic-attrib'), 10000));
await sleep(500);
// NQ: a root the fake gateway knows.
[...document.querySelectorAll('.tape-slot *')]
  .find((b) => b.textContent.trim() === 'NQ')
  ?.click();
// The ladder follows the fake's book once the chart's live source is Rithmic.
const sized = () => [...document.querySelectorAll('.dom-row')].filter((r) => /\d/.test(r.querySelector('.dom-askcell, .dom-bidcell')?.textContent ?? '')).length;
await sleep(6000);
out.ladderTitle = document.querySelector('.dom-header')?.textContent ?? null;
out.ladderRows = sized();
// The quick-trade panel prices from the fake's quote or book, on NQ's quarter-point grid.
out.sides = [...document.querySelectorAll('.tp-side .tp-px')].map((e) => e.textContent);
await shot('ladder');
await sleep(1000);
document.querySelector('.tp-side.buy')?.click();
const toast = await waitFor(() => [...document.querySelectorAll('.al-toast')].find((t) => t.textContent.includes('Order placed') || t.textContent.includes('failed')), 25000);
out.toast = toast?.textContent ?? null;
// The fill and the PnL position come back as events through the tracker.
out.position = (await waitFor(() => {
  const t = document.querySelector('.tp-pos')?.textContent ?? '';
  return t.startsWith('+1') ? t : null;
}, 15000)) ?? document.querySelector('.tp-pos')?.textContent ?? null;
await settle();
await shot('desk');
await sleep(1500);
return out;
