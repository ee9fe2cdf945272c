// Run by the test build in the main window (tests/shell/guidance_xvfb.sh): walks a new
// user's first minutes and announces each screen worth a screenshot with a log line
// "guidance-shot NAME", then holds still while the script captures it.
const HOLD = 3000;
const shot = async (name) => {
  await L.invoke('log_event', { level: 'info', message: `guidance-shot ${name}` });
  await sleep(HOLD);
};
const out = {};

const card = await waitFor(() => document.querySelector('.login-card'), 20000);
out.cardShown = !!card && !document.querySelector('[data-view]');
if (card) {
  const r = card.getBoundingClientRect();
  out.card = { width: r.width, centre: r.left + r.width / 2, windowWidth: window.innerWidth, background: getComputedStyle(card).backgroundColor };
  await sleep(800);
  await shot('first-run-card');
}
skip()?.click();

const tour = await waitFor(() => document.querySelector('[role="dialog"][aria-label="Guided tour"] .tour-card'), 25000);
out.tourShown = !!tour;
out.tourCount = document.querySelector('.tour-count')?.textContent ?? null;
out.tourTitle = document.querySelector('.tour-title')?.textContent ?? null;
const banner = await waitFor(() => document.querySelector('.update-banner .update-text'), 15000);
out.bannerText = banner?.textContent ?? null;
await sleep(600);
await shot('tour');

window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await sleep(300);
out.tourClosed = !document.querySelector('[aria-label="Guided tour"]');
out.seenKey = localStorage.getItem('lodestone.tour.seen.v1');
document.querySelector('.rail-btn[aria-label="Learn"]')?.click();
const learn = await waitFor(() => document.querySelector('.learn-kicker'), 10000);
out.learnShown = !!learn;
out.learnOpen = [...document.querySelectorAll('.learn-topic.open')].map((e) => e.dataset.topic);
await sleep(600);
await shot('learn');
out.done = true;
return out;
