import { useEffect, useRef, useState } from 'react';
import { appWindow, dragRegion, insideShell, invoke, listen, windowLabel } from './bridge';

export type View = 'main' | 'chart' | 'editor';

/** The `view` query parameter picks the view: "chart", "editor", anything else the main view. */
export function viewOf(search: string): View {
  const v = new URLSearchParams(search).get('view');
  return v === 'chart' || v === 'editor' ? v : 'main';
}

function TopBar() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? dragRegion(ref.current) : undefined), []);
  return (
    <div className="topbar" ref={ref} data-drag-region>
      <span className="brand">lodestone</span>
      <span className="spacer" />
      <button title="Minimise" onClick={() => void appWindow.minimize().catch(() => {})}>&#x2013;</button>
      <button title="Maximise" onClick={() => void appWindow.toggleMaximize().catch(() => {})}>&#x25A1;</button>
      <button className="close" title="Close" onClick={() => void appWindow.close().catch(() => {})}>&#x2715;</button>
    </div>
  );
}

export function App({ view }: { view: View }) {
  const [keys, setKeys] = useState<string>('…');
  const [events, setEvents] = useState(0);
  const symbol = new URLSearchParams(location.search).get('symbol') ?? '';

  useEffect(() => {
    invoke('data_keys_present')
      .then((v) => setKeys(JSON.stringify(v)))
      .catch((e) => setKeys(`error: ${String(e)}`));
    return listen('log://log', () => setEvents((n) => n + 1));
  }, []);

  return (
    <div className="frame" data-view={view}>
      {view === 'main' && <TopBar />}
      <main>
        <h1 id="view-name">{view === 'main' ? 'Main view' : view === 'chart' ? `Chart ${symbol}` : 'Indicator editor'}</h1>
        <div className="muted">lodestone 0.2.5 · the interface frame arrives with its own change</div>
        <dl className="grid">
          <dt>view</dt>
          <dd id="view">{view}</dd>
          <dt>window</dt>
          <dd id="label">{windowLabel()}</dd>
          <dt>desktop shell</dt>
          <dd id="shell" className={insideShell() ? 'ok' : 'bad'}>{insideShell() ? 'connected' : 'plain page'}</dd>
          <dt>data_keys_present</dt>
          <dd id="keys">{keys}</dd>
          <dt>log events received</dt>
          <dd id="events">{events}</dd>
        </dl>
      </main>
    </div>
  );
}
