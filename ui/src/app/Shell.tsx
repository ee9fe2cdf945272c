// The main window's application shell: top bar, icon rail, and either one page or the
// workspace panes (chart, depth ladder, side panel) in the user's order, plus the modal
// layers. It owns navigation and the arrangement of the workspace; the panels it hosts
// are modules of their own.
import { GripHorizontal } from 'lucide-react';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import { insideShell } from '../bridge/bridge';
import { startDrag, type DragHandle } from '../kit/drag';
import { currentSettings, useSettings, type PaneId } from '../settings/store';
import { PanelBoundary } from './ErrorBoundary';
import { IconRail } from './IconRail';
import type { Instrument } from '../market/instruments';
import { syncJournal } from '../journal/journal';
import { prefetchModules, PREFETCH_DELAY_MS, views } from './panels';
import { readText, useBindText, writeText } from '../kit/persist';
import { Loading, Slot } from '../kit/Slot';
import {
  brokerName,
  clampSide,
  isPage,
  railClick,
  railHighlight,
  reorderPanes,
  storedSideWidth,
  type NavState,
  type RailId,
} from './rail';
import { getStatus, subscribeStatus } from '../market/status';
import { Tip } from './TipBox';
import { autoStartTour, TOUR_SEEN_KEY } from '../panels/GuidedTour/tour';
import { TopBar } from './TopBar';
import { useWorkspace, type WatchOps } from './useWorkspace';
import './shell.css';
import { startRelay } from '../trading/relay/start';
import { pushAiSettingsOnce, useAiSwitch } from '../ai/aiSwitch';
import { useNewsFeeds } from '../news/useNewsFeeds';
import type { MarketEvent } from '../news/types';

const {
  AccountBar,
  AccountsManager,
  AlertsPanel,
  AlpacaQuoteBadge,
  BrokerPicker,
  CalendarPanel,
  ChartGrid,
  Desk,
  DomLadder,
  GuidedTour,
  Learn,
  NewsPanel,
  Notes,
  OptionsPage,
  PaperLedger,
  PerformancePage,
  PositionsPanel,
  QuickTrade,
  RithmicAttribution,
  SettingsDialog,
  ToastHost,
  Tracker,
  UpdateBanner,
  WarRoom,
  WatchlistPanel,
} = views;

const SIDE_COLLAPSED_KEY = 'lodestone.side.collapsed';
const SIDE_WIDTH_KEY = 'lodestone.side.width';
const SHOW_DOM_KEY = 'lodestone.showdom';
const SLIDE = 'transform 220ms cubic-bezier(0.2, 0.7, 0.3, 1)';

type PositionsMode = 'positions' | 'tracker' | 'performance';

export function Shell() {
  const [settings, update] = useSettings();
  const [nav, setNav] = useState<NavState>(() => ({
    view: 'watchlist',
    collapsed: readText(SIDE_COLLAPSED_KEY) === '1',
    settingsOpen: false,
  }));
  const [sideWidth, setSideWidth] = useState(() => storedSideWidth(readText(SIDE_WIDTH_KEY)));
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  const [showDom, setShowDom] = useState(() => readText(SHOW_DOM_KEY) !== '0');
  useBindText(SIDE_COLLAPSED_KEY, nav.collapsed ? '1' : '0');
  useBindText(SIDE_WIDTH_KEY, String(sideWidth));
  useBindText(SHOW_DOM_KEY, showDom ? '1' : '0');

  const [brokerOpen, setBrokerOpen] = useState(false);
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [tourOpen, setTourOpen] = useState(false);
  const [underlying, setUnderlying] = useState('SPY');
  const [positionsMode, setPositionsMode] = useState<PositionsMode>('positions');
  const [status, setStatus] = useState(getStatus);
  useEffect(() => subscribeStatus(setStatus), []);
  const [forecastOn, setForecastOn] = useState(false);
  const forecastOff = useCallback(() => setForecastOn(false), []);
  const [aiOn, setAiOn] = useAiSwitch(forecastOff);
  useEffect(() => pushAiSettingsOnce(), []);
  // The grid, the watch list and the data wiring around the focused instrument.
  const ws = useWorkspace(brokerOpen);
  const { instrument, watched, alpacaConnected, setSymbol } = ws;
  // Headlines for the watchlist and the charted stock: the panel, the chart cells, the Desk.
  const watchSymbols = useMemo(() => watched.map((i) => i.symbol), [watched]);
  const news = useNewsFeeds(watchSymbols, instrument);

  // ---- navigation -----------------------------------------------------------------------
  const select = useCallback((id: RailId) => setNav((s) => railClick(s, id)), []);
  const openSettings = useCallback(() => setNav((s) => ({ ...s, settingsOpen: true })), []);
  const closeSettings = useCallback(() => setNav((s) => ({ ...s, settingsOpen: false })), []);
  const openBrokerPicker = useCallback(() => setBrokerOpen(true), []);
  const startTour = useCallback(() => setTourOpen(true), []);
  const onPage = isPage(nav.view);

  useEffect(() => {
    const showNews = () => setNav((s) => ({ ...s, view: 'news' }));
    const openLearn = () => setNav((s) => ({ ...s, view: 'learn', collapsed: false }));
    window.addEventListener('lodestone:show-news', showNews);
    window.addEventListener('lodestone:open-learn', openLearn);
    return () => {
      window.removeEventListener('lodestone:show-news', showNews);
      window.removeEventListener('lodestone:open-learn', openLearn);
    };
  }, []);

  // Escape closes the topmost of the shell's own layers.
  const layers = useRef({ brokerOpen, accountsOpen, settingsOpen: nav.settingsOpen });
  layers.current = { brokerOpen, accountsOpen, settingsOpen: nav.settingsOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const l = layers.current;
      if (l.accountsOpen) setAccountsOpen(false);
      else if (l.brokerOpen) setBrokerOpen(false);
      else if (l.settingsOpen) closeSettings();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [closeSettings]);

  // Background fetch of the lazily loaded pages, and the once-per-run journal merge.
  useEffect(() => {
    const t = setTimeout(prefetchModules, PREFETCH_DELAY_MS);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    void syncJournal();
  }, []);
  // The paper relay starts once per window; a second call does nothing.
  useEffect(() => startRelay(), []);
  // A first look at the program starts the tour once the chart is on screen.
  useEffect(() => autoStartTour(startTour), [startTour]);

  const pick = useCallback(
    (i: Instrument) => {
      if (nav.view === 'options') setUnderlying(i.symbol);
      else setSymbol(i);
    },
    [nav.view, setSymbol],
  );

  // ---- panes --------------------------------------------------------------------------
  const [dragging, setDragging] = useState<PaneId | null>(null);
  const [liveOrder, setLiveOrder] = useState<PaneId[] | null>(null);
  const liveRef = useRef<PaneId[] | null>(null);
  const order = liveOrder ?? settings.paneOrder;
  const paneEls = useRef<Partial<Record<PaneId, HTMLElement | null>>>({});
  const before = useRef<Partial<Record<PaneId, number>> | null>(null);
  const drag = useRef<DragHandle | null>(null);
  const liveWidthRef = useRef<number | null>(null);
  useEffect(() => () => drag.current?.abandon(), []);

  const visible = (id: PaneId) => id === 'chart' || (id === 'dom' && showDom) || (id === 'side' && !nav.collapsed);

  // Panes that moved are drawn at their old place and slide to the new one.
  const orderKey = order.join(',');
  useLayoutEffect(() => {
    const old = before.current;
    before.current = null;
    if (!old) return;
    for (const [id, left] of Object.entries(old) as Array<[PaneId, number]>) {
      const el = paneEls.current[id];
      if (!el) continue;
      const dx = left - el.getBoundingClientRect().left;
      if (Math.abs(dx) < 0.5) continue;
      el.style.transition = 'none';
      el.style.transform = `translateX(${dx}px)`;
      void el.getBoundingClientRect();
      el.style.transition = SLIDE;
      el.style.transform = '';
    }
  }, [orderKey]);

  const onGripDown = (id: PaneId) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const extents = order
      .filter(visible)
      .map((p) => {
        const r = paneEls.current[p]?.getBoundingClientRect();
        return r ? { id: p, left: r.left, right: r.right } : null;
      })
      .filter((x): x is { id: PaneId; left: number; right: number } => x !== null);
    const base = currentSettings().paneOrder;
    drag.current?.abandon();
    drag.current = startDrag(e.currentTarget, e.pointerId, {
      threshold: { x: e.clientX, y: e.clientY },
      cursor: 'grabbing',
      onActivate: () => setDragging(id),
      onMove: (ev) => {
        // Always from the saved order, so the result depends on the pointer alone.
        const next = reorderPanes(base, id, ev.clientX, extents);
        const cur = liveRef.current ?? base;
        if (next.join() === cur.join()) return;
        const rec: Partial<Record<PaneId, number>> = {};
        for (const p of cur) {
          const el = paneEls.current[p];
          if (el) rec[p] = el.getBoundingClientRect().left;
        }
        before.current = rec;
        liveRef.current = next;
        setLiveOrder(next);
      },
      onEnd: (activated) => {
        drag.current = null;
        if (!activated) return;
        setDragging(null);
        const fin = liveRef.current;
        liveRef.current = null;
        setLiveOrder(null);
        if (fin && fin.join() !== currentSettings().paneOrder.join()) update({ paneOrder: fin });
      },
    });
  };

  const sideFirst = order.indexOf('side') < order.indexOf('chart');
  const onResizeDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startW = sideWidth;
    drag.current?.abandon();
    drag.current = startDrag(e.currentTarget, e.pointerId, {
      cursor: 'col-resize',
      onMove: (ev) => {
        const dx = ev.clientX - startX;
        const w = clampSide(sideFirst ? startW + dx : startW - dx);
        liveWidthRef.current = w;
        setLiveWidth(w);
      },
      onEnd: () => {
        drag.current = null;
        const w = liveWidthRef.current;
        liveWidthRef.current = null;
        setLiveWidth(null);
        if (w !== null) setSideWidth(w);
      },
    });
  };

  const paneRef = (id: PaneId) => (el: HTMLElement | null) => {
    paneEls.current[id] = el;
  };

  const panes = order.filter(visible).map((id) => {
    if (id === 'chart')
      return (
        <section
          key="chart"
          className={dragging === 'chart' ? 'pane chart-pane moving' : 'pane chart-pane'}
          ref={paneRef('chart')}
          data-pane="chart"
        >
          <Slot fallback={<div className="strip-ph" />}>
            <AccountBar
              broker={settings.activeBroker}
              openAccounts={() => setAccountsOpen(true)}
              openBrokerPicker={openBrokerPicker}
            />
          </Slot>
          <Slot fallback={null}>
            <AlpacaQuoteBadge
              key={`${instrument.symbol}:${alpacaConnected}`}
              instrument={instrument}
              connected={alpacaConnected}
            />
          </Slot>
          <div className="chart-area">
            <PanelBoundary>
              <Slot>
                <ChartGrid
                  grid={ws.grid}
                  update={ws.updateGrid}
                  events={news.combined}
                  qty={ws.qty}
                  forecastOn={forecastOn}
                  setForecastOn={setForecastOn}
                  dataEpoch={ws.epoch}
                  watched={ws.watchedSet}
                  toggleWatch={ws.toggleWatch}
                  onBook={ws.setBook}
                />
              </Slot>
            </PanelBoundary>
          </div>
          {settings.showTradeButtons && (
            <div className="trade-slot">
              <PanelBoundary>
                <Slot fallback={null}>
                  <QuickTrade instrument={instrument} book={ws.book} qty={ws.qty} setQty={ws.setQty} />
                </Slot>
              </PanelBoundary>
            </div>
          )}
        </section>
      );
    if (id === 'dom')
      return (
        <section
          key="dom"
          className={dragging === 'dom' ? 'pane dom-pane moving' : 'pane dom-pane'}
          ref={paneRef('dom')}
          data-pane="dom"
        >
          <div className="grip" title="Drag to move the ladder" onPointerDown={onGripDown('dom')}>
            <GripHorizontal size={14} strokeWidth={1.7} />
          </div>
          <PanelBoundary>
            <Slot>
              <DomLadder instrument={instrument} book={ws.book} qty={ws.qty} />
            </Slot>
          </PanelBoundary>
          <Tip name="dom" />
        </section>
      );
    return (
      <aside
        key="side"
        className={`pane side ${sideFirst ? 'side-left' : 'side-right'}${dragging === 'side' ? ' moving' : ''}`}
        style={{ width: liveWidth ?? sideWidth }}
        ref={paneRef('side')}
        data-pane="side"
      >
        <div className="resize-handle" title="Drag to resize" onPointerDown={onResizeDown} />
        <div className="grip" title="Drag to move this panel" onPointerDown={onGripDown('side')}>
          <GripHorizontal size={14} strokeWidth={1.7} />
        </div>
        <div className="side-content" data-tab={nav.view}>
          <PanelBoundary key={nav.view}>
            <Slot>
              <SideTab
                view={nav.view}
                instrument={instrument}
                watched={watched}
                pick={pick}
                startTour={startTour}
                watch={ws.watchOps}
                events={news.events}
                found={news.found}
              />
            </Slot>
          </PanelBoundary>
        </div>
      </aside>
    );
  });

  const railSide =
    settings.iconRailSide === 'left' || settings.iconRailSide === 'top' ? settings.iconRailSide : 'right';
  const rail = <IconRail side={railSide} highlighted={railHighlight(nav)} onSelect={select} />;

  return (
    <div className={`app app-rail-${railSide}`} data-view="main" data-shell={insideShell() ? 'connected' : 'plain'}>
      <Slot fallback={null}>
        <UpdateBanner />
      </Slot>
      <TopBar
        onPage={onPage}
        optionsPage={nav.view === 'options'}
        watched={watched}
        onPick={pick}
        isWatched={ws.isWatched}
        toggleWatch={ws.toggleWatch}
        layout={ws.grid.layout}
        pickArrangement={ws.pickArrangement}
        showDom={showDom}
        toggleDom={() => setShowDom((v) => !v)}
        broker={brokerName(settings.activeBroker)}
        openBrokerPicker={openBrokerPicker}
        dataLive={status.data === 'live'}
        aiOn={aiOn}
        aiLive={aiOn && status.model === 'on'}
        openSettings={openSettings}
      />
      {railSide === 'top' && rail}
      <div className={dragging ? 'main dragging' : 'main'}>
        {railSide === 'left' && rail}
        <div className="work" data-current={nav.view}>
          {onPage ? (
            <PageView
              view={nav.view}
              instrument={instrument}
              watched={watched}
              underlying={underlying}
              positionsMode={positionsMode}
              setPositionsMode={setPositionsMode}
              activeBroker={settings.activeBroker}
              alpacaConnected={alpacaConnected}
              openBrokerPicker={openBrokerPicker}
              aiOn={aiOn}
              setAiOn={setAiOn}
              forecastOn={forecastOn}
              setForecastOn={setForecastOn}
              events={news.combined}
            />
          ) : (
            panes
          )}
        </div>
        {railSide === 'right' && rail}
      </div>
      {nav.settingsOpen && (
        <Slot fallback={null}>
          <SettingsDialog onClose={closeSettings} />
        </Slot>
      )}
      {tourOpen && (
        <Slot fallback={null}>
          <GuidedTour
            onClose={() => {
              setTourOpen(false);
              writeText(TOUR_SEEN_KEY, '1');
            }}
          />
        </Slot>
      )}
      {brokerOpen && (
        <Slot fallback={null}>
          <BrokerPicker onClose={() => setBrokerOpen(false)} />
        </Slot>
      )}
      {accountsOpen && (
        <Slot fallback={null}>
          <AccountsManager onClose={() => setAccountsOpen(false)} />
        </Slot>
      )}
      <Slot fallback={null}>
        <ToastHost />
      </Slot>
      <Slot fallback={null}>
        <RithmicAttribution />
      </Slot>
    </div>
  );
}

function SideTab({
  view,
  instrument,
  watched,
  pick,
  startTour,
  watch,
  events,
  found,
}: {
  view: RailId;
  instrument: Instrument;
  watched: Instrument[];
  pick: (i: Instrument) => void;
  startTour: () => void;
  watch: WatchOps;
  events: MarketEvent[];
  found: MarketEvent[];
}) {
  switch (view) {
    case 'news':
      return (
        <>
          <NewsPanel
            events={events}
            instruments={watched}
            companyNews={found}
            subject={instrument.dbSymbol.startsWith('stock:') ? instrument.name || instrument.symbol : null}
            dbSymbol={instrument.dbSymbol}
          />
          <Tip name="news" />
        </>
      );
    case 'alerts':
      return (
        <>
          <AlertsPanel instrument={instrument} />
          <Tip name="alerts" />
        </>
      );
    case 'calendar':
      return (
        <>
          <CalendarPanel dbSymbol={instrument.dbSymbol} />
          <Tip name="calendar" />
        </>
      );
    case 'notes':
      return (
        <>
          <Notes />
          <Tip name="notes" />
        </>
      );
    case 'learn':
      return <Learn startTour={startTour} />;
    default:
      return (
        <WatchlistPanel
          instruments={watched}
          active={instrument.symbol}
          onPick={pick}
          add={watch.add}
          remove={watch.remove}
          setOrder={watch.setOrder}
        />
      );
  }
}

interface PageProps {
  view: RailId;
  instrument: Instrument;
  watched: Instrument[];
  underlying: string;
  positionsMode: PositionsMode;
  setPositionsMode: (m: PositionsMode) => void;
  activeBroker: string;
  alpacaConnected: boolean;
  openBrokerPicker: () => void;
  aiOn: boolean;
  setAiOn: (on: boolean) => void;
  forecastOn: boolean;
  setForecastOn: (on: boolean) => void;
  events: MarketEvent[];
}

const MODES: Array<[PositionsMode, string]> = [
  ['positions', 'POSITIONS'],
  ['tracker', 'ALL ACCOUNTS'],
  ['performance', 'PERFORMANCE'],
];

function PageView(p: PageProps) {
  // Each page gets a fresh boundary: leaving a crashed page and coming back retries it.
  if (p.view === 'warroom')
    return (
      <div className="page" data-page="warroom">
        <Tip name="warroom" />
        <PanelBoundary key="warroom">
          <Slot fallback={<Loading text="Loading the map…" />}>
            <WarRoom />
          </Slot>
        </PanelBoundary>
      </div>
    );
  if (p.view === 'desk')
    return (
      <div className="page" data-page="desk">
        <Tip name="desk" />
        <PanelBoundary key="desk">
          <Slot>
            <Desk
              instrument={p.instrument}
              watch={p.watched.map((i) => i.symbol)}
              events={p.events}
              aiEnabled={p.aiOn}
              onToggleAi={p.setAiOn}
              forecastOn={p.forecastOn}
              onForecastToggle={p.setForecastOn}
            />
          </Slot>
        </PanelBoundary>
      </div>
    );
  if (p.view === 'options')
    return (
      <div className="page" data-page="options">
        <Tip name="options" />
        <PanelBoundary key="options">
          <Slot>
            <OptionsPage underlying={p.underlying} />
          </Slot>
        </PanelBoundary>
      </div>
    );
  return (
    <div className="page" data-page="positions">
      <Tip name="positions" />
      <div className="mode-row" role="tablist">
        {MODES.map(([m, label]) => (
          <button
            type="button"
            key={m}
            role="tab"
            aria-selected={p.positionsMode === m}
            className={p.positionsMode === m ? 'mode-btn on' : 'mode-btn'}
            onClick={() => p.setPositionsMode(m)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="page-body">
        <PanelBoundary key={`positions:${p.positionsMode}`}>
          <Slot>
            {p.positionsMode === 'performance' ? (
              <PerformancePage />
            ) : p.positionsMode === 'tracker' ? (
              <Tracker />
            ) : p.activeBroker === 'alpaca' ? (
              <PositionsPanel
                key={String(p.alpacaConnected)}
                connected={p.alpacaConnected}
                instrument={p.instrument}
                openBrokerPicker={p.openBrokerPicker}
              />
            ) : (
              <PaperLedger />
            )}
          </Slot>
        </PanelBoundary>
      </div>
    </div>
  );
}
