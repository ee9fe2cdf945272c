// Run by the test build in the main window (tests/shell/workspace_xvfb.sh). First run:
// stores a "4 × 2" grid with two link groups and a watch list of futures and stocks, and
// asks for a restart. Second run: checks what the workspace shows after the reload and
// announces "workspace-shot grid" for the screenshot.
await reachShell();

if (!localStorage.getItem('lodestone.probe.workspace')) {
  // The watchlist panel builds and stores its sections when it first opens: wait for that,
  // then drop them so the next start builds them from the list stored here.
  for (let i = 0; i < 200 && !document.querySelector('.wl-sec, .wl-empty'); i++) await sleep(50);
  const cells = ['ES', 'NQ', 'CL', 'GC', 'ES', 'NQ', 'ZN', '6E'].map((symbol) => ({ symbol }));
  localStorage.setItem(
    'lodestone.grid:v1',
    JSON.stringify({
      layout: '8',
      cells,
      focused: 0,
      groups: [0, 1, null, null, 0, 1, null, null],
      slots: [0, 1, 2, 3, 4, 5, 6, 7],
    }),
  );
  localStorage.setItem('lodestone.watchlist', JSON.stringify(['ES', 'NQ', 'CL', 'GC', 'ZN', 'AAPL', 'NVDA', 'MSFT']));
  localStorage.removeItem('lodestone.wl.sections');
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
  localStorage.setItem('lodestone.probe.workspace', '1');
  return { phase: 1, restart: true };
}

await waitFor(() => document.querySelectorAll('.grid-cell').length === 8, 20000);
await waitFor(() => document.querySelectorAll('.wl-sec-head').length >= 2, 10000);
// Let the charts draw their bars.
await sleep(4000);
const out = {
  phase: 2,
  cells: document.querySelectorAll('.grid-cell').length,
  layout: document.querySelector('.chart-grid')?.getAttribute('data-layout'),
  links: [...document.querySelectorAll('.cell-group.on')].map((b) => getComputedStyle(b).backgroundColor),
  sections: [...document.querySelectorAll('.wl-sec-name')].map((e) => e.textContent),
  toolbarHosted: !!document.querySelector('.chart-toolbar-shared > *'),
  tape: document.querySelector('.ticker-tape')?.className ?? null,
  // Each chart's surface fits its cell: [cell width, widest canvas] of the first cell.
  fit: (() => {
    const cell = document.querySelector('.grid-cell');
    const canvases = [...(cell?.querySelectorAll('canvas') ?? [])].map((c) => c.getBoundingClientRect().right);
    const r = cell?.getBoundingClientRect();
    return r ? [Math.round(r.width), Math.round(Math.max(...canvases) - r.left)] : null;
  })(),
};
const shot = async (name) => {
  await L.invoke('log_event', { level: 'info', message: `workspace-shot ${name}` });
  await sleep(3000);
};
await shot('grid');
// The arrangement picker open, then the layouts menu with one saved layout.
document.querySelector('.grid-btn')?.click();
await waitFor(() => document.querySelector('.grid-pop'), 30000);
out.picker = [...document.querySelectorAll('.grid-opt')].map((b) => b.textContent);
await shot('picker');
document.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
[...document.querySelectorAll('button')].find((b) => b.textContent === 'Layouts')?.click();
const field = await waitFor(() => document.querySelector('[aria-label="New layout name"]'), 30000);
if (field) {
  // Typed as React sees typing: the native setter, then an input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Morning futures');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await sleep(100);
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
}
await waitFor(() => document.querySelector('.lay-load'), 30000);
out.layouts = [...document.querySelectorAll('.lay-load')].map((b) => b.textContent);
await shot('layouts');
out.done = true;
return out;
