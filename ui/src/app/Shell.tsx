// The main window's application shell: top bar, icon rail, and either one page or the
// workspace panes (chart, depth ladder, side panel) in the user's order, plus the modal
// layers. It owns navigation and lays out the workspace; the panes' order and the side
// panel's width are usePaneArrangement's, the side panel's content SideTab's, the pages
// PageView's, and the panels it hosts are modules of their own.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { insideShell } from '../bridge/bridge';
import { useSettings, type PaneId } from '../settings/store';
import BackupNotice from './BackupNotice';
import { PanelBoundary } from './ErrorBoundary';
import { IconRail } from './IconRail';
import { Pane } from './Pane';
import type { Instrument } from '../market/instruments';
import { syncJournal } from '../journal/journal';
import { StoreNotices } from '../journal/StoreNotices';
import { prefetchModules, PREFETCH_DELAY_MS, views } from './panels';
import { readText, useBindText, writeText } from '../kit/persist';
import { Slot } from '../kit/Slot';
import { brokerName, isPage, railClick, railHighlight, type NavState, type RailId } from './rail';
import { getStatus, subscribeStatus } from '../market/status';
import { Tip } from './TipBox';
import { autoStartTour, TOUR_SEEN_KEY } from '../panels/GuidedTour/tour';
import { TopBar } from './TopBar';
import { useWorkspace } from './useWorkspace';
import { PageView, type PositionsMode } from './PageView';
import { SideTab } from './SideTab';
import { usePaneArrangement } from './usePaneArrangement';
import { BookFed } from './bookStore';
import './shell.css';
import { startRelay } from '../trading/relay/start';
import { pushAiSettingsOnce, useAiSwitch } from '../ai/aiSwitch';
import { useNewsFeeds } from '../news/useNewsFeeds';

const {
  AccountBar,
  AccountsManager,
  AlpacaQuoteBadge,
  BrokerPicker,
  ChartGrid,
  DomLadder,
  GuidedTour,
  QuickTrade,
  RithmicAttribution,
  SettingsDialog,
  ToastHost,
  UpdateBanner,
} = views;

const SIDE_COLLAPSED_KEY = 'lodestone.side.collapsed';
const SHOW_DOM_KEY = 'lodestone.showdom';

export function Shell() {
  const [settings, update] = useSettings();
  const [nav, setNav] = useState<NavState>(() => ({
    view: 'watchlist',
    collapsed: readText(SIDE_COLLAPSED_KEY) === '1',
    settingsOpen: false,
  }));
  const [showDom, setShowDom] = useState(() => readText(SHOW_DOM_KEY) !== '0');
  useBindText(SIDE_COLLAPSED_KEY, nav.collapsed ? '1' : '0');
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
  const visible = (id: PaneId) => id === 'chart' || (id === 'dom' && showDom) || (id === 'side' && !nav.collapsed);
  const { order, dragging, sideFirst, sideWidth, onGripDown, onResizeDown, paneRef } = usePaneArrangement(
    settings.paneOrder,
    visible,
    (paneOrder) => update({ paneOrder }),
  );

  // While a page is shown the panes stay mounted and laid out at their sizes, parked out of
  // sight under it, so a chart keeps its bars, indicators, scroll position and drawing and
  // comes back as it was left on its first frame. The side panel keeps only its place.
  const frame = { dragging, parked: onPage, paneRef, onGripDown };
  const panes = order
    .filter((id) => visible(id))
    .map((id) => {
      if (id === 'chart')
        return (
          <Pane key="chart" id="chart" frame={frame} className="chart-pane">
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
                    <BookFed store={ws.books}>
                      {(book) => <QuickTrade instrument={instrument} book={book} qty={ws.qty} setQty={ws.setQty} />}
                    </BookFed>
                  </Slot>
                </PanelBoundary>
              </div>
            )}
          </Pane>
        );
      if (id === 'dom')
        return (
          <Pane key="dom" id="dom" frame={frame} className="dom-pane" grip="Drag to move the ladder">
            <PanelBoundary>
              <Slot>
                <BookFed store={ws.books} lane="ladder">
                  {(book, gap) => <DomLadder instrument={instrument} book={book} gap={gap} qty={ws.qty} />}
                </BookFed>
              </Slot>
            </PanelBoundary>
            <Tip name="dom" />
          </Pane>
        );
      return (
        <Pane
          key="side"
          id="side"
          frame={frame}
          className={`side ${sideFirst ? 'side-left' : 'side-right'}`}
          grip="Drag to move this panel"
          onResizeDown={onResizeDown}
          style={{ width: sideWidth }}
        >
          {!onPage && (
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
          )}
        </Pane>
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
      <BackupNotice />
      {/* The performance page tells the same at its own head. */}
      {!(nav.view === 'positions' && positionsMode === 'performance') && (
        <StoreNotices wrap="store-notices" item="store-notice" close="store-notice-x" />
      )}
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
          {onPage && (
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
          )}
          {panes}
        </div>
        {railSide === 'right' && rail}
      </div>
      <Slot fallback={null}>
        <RithmicAttribution />
      </Slot>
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
    </div>
  );
}
