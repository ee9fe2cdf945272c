// Idle benchmark start (see idle_cpu.sh): takes the first-run card's "use demo data" way
// into the main view, as a person would, then leaves the program alone.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let skip;
for (let i = 0; i < 200 && !skip; i++) {
  skip = [...document.querySelectorAll('button')].find((b) => /use demo data/i.test(b.textContent ?? ''));
  if (!skip) await sleep(50);
}
if (skip) skip.click();
for (let i = 0; i < 200 && !document.querySelector('canvas'); i++) await sleep(50);
return { skipped: !!skip, canvases: document.querySelectorAll('canvas').length };
