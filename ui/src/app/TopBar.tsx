// The top bar: logo, symbol search, ticker tape, the workspace controls, the broker and
// status buttons and the window buttons. The bar and the logo form the window's drag
// region (the frame has no system title bar).
import { ChevronDown, Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { appWindow, dragRegion, insideShell } from '../bridge/bridge';
import type { Instrument } from '../market/instruments';
import { Slot } from '../kit/Slot';
import { views } from './panels';

const { GridPicker, LayoutsMenu, SymbolSearch, TickerTape } = views;

export function Logo() {
  return (
    <div className="logo" data-drag-region>
      <img src="/logo.svg" alt="" height={22} draggable={false} />
      <span className="logo-word">lodestone</span>
    </div>
  );
}

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    const read = () =>
      void appWindow
        .isMaximized()
        .then((v) => alive && setMaximized(v === true))
        .catch(() => {});
    read();
    window.addEventListener('resize', read);
    return () => {
      alive = false;
      window.removeEventListener('resize', read);
    };
  }, []);
  const label = maximized ? 'Restore' : 'Maximize';
  return (
    <div className="winctl" data-no-drag>
      <button
        type="button"
        aria-label="Minimize"
        title="Minimize"
        onClick={() => void appWindow.minimize().catch(() => {})}
      >
        <Minus size={16} strokeWidth={1.5} />
      </button>
      <button
        type="button"
        aria-label={label}
        title={label}
        onClick={() => void appWindow.toggleMaximize().catch(() => {})}
      >
        {maximized ? <Copy size={13} strokeWidth={1.5} /> : <Square size={13} strokeWidth={1.5} />}
      </button>
      <button
        type="button"
        className="close"
        aria-label="Close"
        title="Close"
        onClick={() => void appWindow.close().catch(() => {})}
      >
        <X size={16} strokeWidth={1.5} />
      </button>
    </div>
  );
}

export interface TopBarProps {
  onPage: boolean;
  optionsPage: boolean;
  watched: Instrument[];
  onPick: (i: Instrument) => void;
  isWatched: (i: Instrument) => boolean;
  toggleWatch: (i: Instrument) => void;
  /** The chart grid's arrangement id and the picker's operation. */
  layout: string;
  pickArrangement: (id: string) => void;
  showDom: boolean;
  toggleDom: () => void;
  broker: string;
  openBrokerPicker: () => void;
  dataLive: boolean;
  aiOn: boolean;
  aiLive: boolean;
  openSettings: () => void;
}

export function TopBar(p: TopBarProps) {
  const ref = useRef<HTMLElement>(null);
  useEffect(() => (ref.current ? dragRegion(ref.current) : undefined), []);
  return (
    <header className="topbar" ref={ref} data-drag-region>
      <Logo />
      <Slot fallback={<div className="search" />}>
        {/* A new box for each mode, so a half-typed symbol does not carry over. */}
        <SymbolSearch
          key={p.optionsPage ? 'options' : 'symbol'}
          placeholder={p.optionsPage ? 'Search underlying…' : 'Search symbol…'}
          onPick={p.onPick}
          isWatched={p.isWatched}
          onToggleWatch={p.toggleWatch}
        />
      </Slot>
      <div className="tape-slot">
        <Slot fallback={null}>
          <TickerTape instruments={p.watched} onPick={p.onPick} />
        </Slot>
      </div>
      <div className="tb-right" data-no-drag>
        {!p.onPage && (
          <>
            <Slot fallback={null}>
              <GridPicker layout={p.layout} onPick={p.pickArrangement} />
            </Slot>
            <Slot fallback={null}>
              <LayoutsMenu />
            </Slot>
            <button
              type="button"
              className={p.showDom ? 'tb-text-btn on' : 'tb-text-btn'}
              title="Toggle DOM panel"
              aria-pressed={p.showDom}
              data-tour="dom"
              onClick={p.toggleDom}
            >
              DOM
            </button>
          </>
        )}
        <button type="button" className="tb-text-btn broker-btn" title="Switch broker" onClick={p.openBrokerPicker}>
          <span>{p.broker}</span>
          <ChevronDown size={13} strokeWidth={1.8} />
        </button>
        <button
          type="button"
          className="status-btn"
          title="Data + AI status, click for Settings"
          onClick={p.openSettings}
        >
          <span className={p.dataLive ? 'pill live' : 'pill'} data-pill="data">
            <i className="dot" />
            {p.dataLive ? 'Live' : 'Sim'}
          </span>
          <span className={p.aiLive ? 'pill live' : 'pill'} data-pill="ai">
            <i className="dot" />
            {p.aiOn ? 'AI' : 'AI off'}
          </span>
        </button>
      </div>
      {insideShell() && <WindowControls />}
    </header>
  );
}
