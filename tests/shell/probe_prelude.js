// Put before every probe of the Xvfb tests (fresh_home in lib.sh), as the opening of the
// async function body the test build runs in the main window.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const L = window.__LODE__;
// The frame marks its root with the view it shows and whether the shell's bridge is there.
const root = () => document.querySelector('[data-view]');
// A fresh install first shows the data onboarding card; this is its way past.
const skip = () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Skip for now'));
// What `find` gives once it gives something, asked every 100 ms for `ms`; else null.
const waitFor = async (find, ms) => {
  for (let t = 0; t < ms; t += 100) {
    const v = find();
    if (v) return v;
    await sleep(100);
  }
  return null;
};
// Past the onboarding card (when it shows) to the shell.
const reachShell = async () => {
  for (let i = 0; i < 1200 && !root() && !skip(); i++) await sleep(50);
  if (!root() && skip()) skip().click();
  for (let i = 0; i < 1200 && !root(); i++) await sleep(50);
};
