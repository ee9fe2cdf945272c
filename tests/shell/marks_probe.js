// Run by the test build in the main window (tests/shell/marks_xvfb.sh). First start: past
// the first-run card and the tour, CL in the chart, bid and ask lines on. Second: waits for
// the news sweep's events (live or demo) to pin on CL, opens the "Latest updates" card and
// announces "marks-shot card", then a mark's popup ("marks-shot popup"); then the Bitcoin
// perpetual is stored for the chart. Third: Kraken book snapshots sent through the shell's
// own events draw the bid and ask lines, announced as "marks-shot bidask".
const phase = localStorage.getItem("lodestone.probe.marks");
if (phase === null) {
  const seen = [
    "dataOnboarded",
    "tour.seen.v1",
    "tip.alerts.v1",
    "tip.dom.v1",
    "tip.news.v1",
  ];
  for (const k of seen.map((s) => `lodestone.${s}`))
    localStorage.setItem(k, "1");
  const settings = JSON.parse(
    localStorage.getItem("lodestone.settings") ?? "{}",
  );
  localStorage.setItem(
    "lodestone.settings",
    JSON.stringify({ ...settings, showBidAsk: true }),
  );
  localStorage.setItem("lodestone.active", "CL");
  localStorage.removeItem("lodestone.grid:v1");
  localStorage.setItem("lodestone.probe.marks", "news");
  await sleep(500);
  return { stage: "seen", restart: true };
}
const chart = () => window.__lodeCharts?.[0];
const group = (g) => (chart()?.overlays() ?? []).filter((o) => o.groupId === g);
const out = {};
if (phase === "news") {
  out.stage = "news";
  await waitFor(
    () => chart()?.symbol() === "CL" && chart().dataList().length > 100,
    30000,
  );
  const badge = await waitFor(
    () => document.querySelector(".cv-news-badge"),
    90000,
  );
  await waitFor(() => group("lodeEvents").length > 0, 30000);
  out.marks = group("lodeEvents").length;
  out.badge = badge?.getAttribute("title") ?? null;
  // Time for the first paint of the chart before the card opens over it.
  await sleep(2000);
  badge?.click();
  await waitFor(() => document.querySelector(".cv-news-card"), 30000);
  await sleep(500);
  out.rows = document.querySelectorAll(".cv-news-row").length;
  out.head = document.querySelector(".cv-news-head")?.textContent ?? null;
  await L.invoke("log_event", { level: "info", message: "marks-shot card" });
  await sleep(2500);
  badge?.click();
  await sleep(300);
  // A press on the newest mark, 14 px above the candle pane's bottom, as a user clicks it.
  const marks = group("lodeEvents");
  const last = chart().dataList().at(-1);
  const newest = marks.reduce(
    (a, b) => (b.points[0].timestamp > a.points[0].timestamp ? b : a),
    marks[0],
  );
  const at = newest
    ? chart().toPixel(
        Math.min(newest.points[0].timestamp, last.timestamp),
        last.close,
      )
    : null;
  const surface = document.querySelector(".cv-surface");
  const panes = [...surface.querySelectorAll("canvas")].map((c) =>
    c.getBoundingClientRect(),
  );
  const bottom = Math.max(
    ...panes.filter((r) => r.height > 100).map((r) => r.bottom),
  );
  if (at) {
    const box = surface.getBoundingClientRect();
    const x = box.left + at.x;
    const y = bottom - 14;
    const target = document.elementFromPoint(x, y);
    const opts = {
      bubbles: true,
      cancelable: true,
      clientX: x,
      clientY: y,
      button: 0,
      buttons: 1,
      view: window,
    };
    for (const type of ["pointermove", "mousemove"])
      target?.dispatchEvent(new MouseEvent(type, { ...opts, buttons: 0 }));
    for (const type of [
      "pointerdown",
      "mousedown",
      "pointerup",
      "mouseup",
      "click",
    ])
      target?.dispatchEvent(new MouseEvent(type, opts));
  }
  await waitFor(() => document.querySelector(".cv-event-pop"), 30000);
  out.popup = document.querySelector(".cv-event-title")?.textContent ?? null;
  await L.invoke("log_event", { level: "info", message: "marks-shot popup" });
  await sleep(2500);
  localStorage.setItem("lodestone.active", "PF_XBTUSD");
  localStorage.setItem("lodestone.probe.marks", "bidask");
  out.restart = true;
  return out;
}
out.stage = "bidask";
await waitFor(
  () => chart()?.symbol() === "PF_XBTUSD" && chart().dataList().length > 100,
  30000,
);
await sleep(1000);
const close = chart().dataList().at(-1).close;
const mid = Math.round(close);
for (let i = 0; i < 20; i++) {
  await L.emit("kraken-book", {
    product: "PF_XBTUSD",
    last: mid,
    bids: [[mid - 2, 2 + i]],
    asks: [[mid + 2, 3 + i]],
  });
  await sleep(100);
}
await waitFor(() => group("insideMarket").length === 2, 30000);
out.inside = group("insideMarket")
  .map((o) => o.points[0].value)
  .sort((a, b) => a - b);
out.mid = mid;
await L.invoke("log_event", { level: "info", message: "marks-shot bidask" });
await sleep(3000);
out.done = true;
return out;
