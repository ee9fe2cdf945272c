// One instrument as a live candlestick chart. The view keeps its own one-minute bars (the
// source of truth), fed by the instrument's market-data loader, derives the bars of the
// chosen timeframe and hands them to KLineChart: in full only after a history load, a
// backfill, a cached paint or a timeframe change, otherwise bar by bar, so live ticks cost
// one pushed bar and the user's scroll position survives.
import { dispose, init, type Chart, type KLineData } from 'klinecharts';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { alertEngine } from '../alerts/alerts';
import { ChartToolbar, type ToolbarMenu } from './ChartToolbar';
import {
  CHART_ZONES,
  chartZone,
  exchangeLabel,
  formatChartDate,
  formatPrice,
  readChartRecord,
  readChartType,
  tickDecimals,
  writeChartRecord,
  writeChartType,
  zoneOffsetLabel,
  type ChartRecord,
  type ChartTypeId,
} from './chartSettings';
import { baseTheme, settingsStyles, yAxisName } from './chartStyles';
import {
  LiveBarPath,
  countdownText,
  freshHandOver,
  markFromChart,
  planHandOver,
  tagTextColor,
  toChartBar,
  toChartBars,
  type HandOverState,
} from './chartLive';
import { coalesced, currentSettings, useSettings } from '../settings/store';
import { appendNewerBars, type Candle, type Instrument } from '../market/instruments';
import { cachedHistory, loadDailyBars, loadTwoDayHistory, type ChartData } from '../market/marketData';
import SymbolSearch from '../market/SymbolSearch';
import {
  MINUTES_PER_DAY,
  MINUTES_PER_WEEK,
  applyTypedInterval,
  bucketStart,
  displayBars,
  libraryPeriod,
  readTimeframeState,
  removeCustomInterval,
  setTimeframe,
  togglePin,
  tradingDayRule,
  viewIntervalLabel,
  type IntradayCache,
  type TimeframeState,
} from './timeframes';
import './chart.css';

/** A news event as the view receives it. */
export interface ChartEvent {
  id: string;
  time: number;
  category: string;
  title: string;
  reason?: string;
  source?: string;
  url?: string;
}

export interface ChartViewProps {
  marketData: ChartData;
  events: readonly ChartEvent[];
  instrument: Instrument;
  qty: number;
  forecastOn: boolean;
  onForecastToggle: (on: boolean) => void;
  onPrice?: (close: number) => void;
  onSetSymbol?: (instrument: Instrument) => void;
  watched?: boolean;
  onToggleWatch?: () => void;
  shared?: boolean;
  focused?: boolean;
  dataEpoch?: number;
}

const CANDLE_PANE = 'candle_pane';

/** The x pixel of a bar's timestamp on the chart, if it has one. */
function xOf(chart: Chart, timestamp: number): number | null {
  const p = chart.convertToPixel({ timestamp }, { paneId: CANDLE_PANE });
  const x = Array.isArray(p) ? p[0]?.x : p.x;
  return typeof x === 'number' && Number.isFinite(x) ? x : null;
}

/** What page tests read of a view: counts of hand-overs and the library's bars. */
export interface ChartTestHook {
  symbol: () => string;
  fullHandOvers: () => number;
  pushes: () => number;
  bars: () => Candle[];
  dataList: () => KLineData[];
  visibleRange: () => { from: number; to: number; realFrom: number; realTo: number } | null;
  scrollBy: (px: number) => void;
}

declare global {
  interface Window {
    __lodeCharts?: ChartTestHook[];
  }
}

export default function ChartView(props: ChartViewProps) {
  const { instrument, marketData } = props;
  const dataEpoch = props.dataEpoch ?? 0;
  const [settings, updateSettings] = useSettings();

  const rootRef = useRef<HTMLDivElement | null>(null);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const surfaceRef = useRef<HTMLDivElement | null>(null);
  const headerRef = useRef<HTMLDivElement | null>(null);
  const tagRef = useRef<HTMLDivElement | null>(null);
  const chartRef = useRef<Chart | null>(null);

  // The view's data, kept in refs: live ticks must not re-render the component.
  const instRef = useRef(instrument);
  instRef.current = instrument;
  const propsRef = useRef(props);
  propsRef.current = props;
  const barsRef = useRef<Candle[]>([]);
  const loadedRef = useRef<string | null>(null);
  const displayRef = useRef<Candle[]>([]);
  const cacheRef = useRef<IntradayCache | null>(null);
  const deepRef = useRef<{ symbol: string; bars: Candle[] } | null>(null);
  const hoRef = useRef<HandOverState>(freshHandOver());
  const pushRef = useRef<((bar: KLineData) => void) | null>(null);
  const statsRef = useRef({ full: 0, pushes: 0 });
  const nudgeRef = useRef({ at: 0, on: false });
  const clock12Ref = useRef(settings.clock12h === true);
  clock12Ref.current = settings.clock12h === true;

  const [tfState, setTfState] = useState<TimeframeState>(readTimeframeState);
  const tfRef = useRef(tfState.tf);
  tfRef.current = tfState.tf;
  const [chartType, setChartType] = useState<ChartTypeId>(readChartType);
  const [record, setRecord] = useState<ChartRecord>(readChartRecord);
  const [menu, setMenu] = useState<ToolbarMenu>(null);
  const [zoneMenu, setZoneMenu] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [hasBars, setHasBars] = useState(false);
  const [demo, setDemo] = useState(false);
  const [chartReady, setChartReady] = useState(false);

  // ---- hand-over to the library --------------------------------------------------------

  const nudge = useCallback(() => {
    // WebKit sometimes leaves a canvas stale after a partial repaint; toggling the
    // compositing layer forces it through, at most ten times a second.
    const stage = stageRef.current;
    const n = nudgeRef.current;
    const now = performance.now();
    if (!stage || now - n.at < 100) return;
    n.at = now;
    n.on = !n.on;
    stage.style.transform = n.on ? 'translateZ(0)' : '';
  }, []);

  const measureAxis = useCallback(() => {
    let tries = 0;
    const step = () => {
      const chart = chartRef.current;
      const root = rootRef.current;
      if (!chart || !root) return;
      let w = 0;
      try {
        w = chart.getSize(CANDLE_PANE, 'yAxis')?.width ?? 0;
      } catch {
        w = 0;
      }
      if (w > 0) root.style.setProperty('--chart-yaxis-w', `${Math.round(w)}px`);
      else if (++tries < 60) requestAnimationFrame(step);
    };
    step();
  }, []);

  const refresh = useCallback(() => {
    const chart = chartRef.current;
    const inst = instRef.current;
    const showing = loadedRef.current === inst.symbol && barsRef.current.length > 0;
    setHasBars(showing);
    if (!chart || !showing) return;
    const tf = tfRef.current;
    const ho = hoRef.current;
    try {
      const { bars, cache } = displayBars({
        symbol: inst.symbol,
        dbSymbol: inst.dbSymbol,
        m: tf,
        bars: barsRef.current,
        fullPending: ho.marker !== String(tf),
        cache: cacheRef.current,
        deep: deepRef.current,
      });
      cacheRef.current = cache;
      displayRef.current = bars;
      const prevSymbol = ho.symbol;
      const plan = planHandOver(ho, bars, inst.symbol, tf, pushRef.current !== null);
      if (plan.kind === 'full') {
        statsRef.current.full++;
        let keepTs: number | null = null;
        let keepX: number | null = null;
        let keepOffset: number | null = null;
        if (plan.keepViewport) {
          const list = chart.getDataList();
          const range = chart.getVisibleRange();
          if (list.length > 0 && range.to < list.length) {
            keepTs = list[Math.max(0, range.to - 1)]?.timestamp ?? null;
            keepX = keepTs === null ? null : xOf(chart, keepTs);
          } else keepOffset = chart.getOffsetRightDistance();
        }
        if (plan.setSymbol) chart.setSymbol({ ticker: inst.symbol, pricePrecision: tickDecimals(inst.tick), volumePrecision: 0 });
        if (plan.setPeriod) chart.setPeriod(libraryPeriod(tf));
        if (!plan.setSymbol && !plan.setPeriod) chart.resetData();
        if (keepTs !== null) {
          // The same bar at the same pixel: scrolled back by exactly the distance it moved.
          const x = xOf(chart, keepTs);
          if (keepX !== null && x !== null) chart.scrollByDistance(keepX - x, 0);
          else chart.scrollToTimestamp(keepTs, 0);
        }
        else if (keepOffset !== null) chart.setOffsetRightDistance(keepOffset);
        if (plan.setSymbol || plan.setPeriod || prevSymbol !== inst.symbol) measureAxis();
      } else if (plan.kind === 'reset') {
        chart.resetData();
      } else if (plan.kind === 'push') {
        const push = pushRef.current;
        for (const b of plan.bars) {
          statsRef.current.pushes++;
          push?.(toChartBar(b));
        }
        nudge();
      }
    } catch (e) {
      // A failing draw step draws nothing; the next change draws again.
      console.error('chart hand-over failed', e);
    }
  }, [measureAxis, nudge]);

  // ---- the chart itself ----------------------------------------------------------------

  useLayoutEffect(() => {
    const el = surfaceRef.current;
    if (!el) return;
    let chart: Chart | null = null;
    try {
      chart = init(el, {
        timezone: chartZone(currentSettings().chartTimezone),
        styles: baseTheme(),
        formatter: {
          formatDate: ({ dateTimeFormat, timestamp, template }) => formatChartDate(dateTimeFormat, timestamp, template, clock12Ref.current),
        },
        layout: { barSpaceLimit: { min: 1, max: 120 } },
      });
    } catch (e) {
      console.error('chart could not be created', e);
    }
    if (!chart) return;
    chartRef.current = chart;
    chart.setDataLoader({
      getBars: ({ type, callback }) => {
        if (type === 'init' || type === 'update') callback(toChartBars(displayRef.current), false);
        else callback([], false);
      },
      subscribeBar: ({ callback }) => {
        pushRef.current = callback;
      },
      unsubscribeBar: () => {
        pushRef.current = null;
      },
    });
    const observer = new ResizeObserver(() => {
      try {
        chart?.resize();
      } catch {
        // the next resize tries again
      }
      measureAxis();
    });
    observer.observe(el);
    const hook: ChartTestHook = {
      symbol: () => instRef.current.symbol,
      fullHandOvers: () => statsRef.current.full,
      pushes: () => statsRef.current.pushes,
      bars: () => barsRef.current,
      dataList: () => chartRef.current?.getDataList() ?? [],
      visibleRange: () => {
        const r = chartRef.current?.getVisibleRange();
        return r ? { from: r.from, to: r.to, realFrom: r.realFrom, realTo: r.realTo } : null;
      },
      scrollBy: (px) => chartRef.current?.scrollByDistance(px, 0),
    };
    (window.__lodeCharts ??= []).push(hook);
    setChartReady(true);
    const root = rootRef.current;
    return () => {
      observer.disconnect();
      const list = window.__lodeCharts;
      if (list) list.splice(list.indexOf(hook), 1);
      chartRef.current = null;
      pushRef.current = null;
      hoRef.current = freshHandOver();
      root?.style.removeProperty('--chart-yaxis-w');
      try {
        if (chart) dispose(chart);
      } catch {
        // already gone
      }
    };
  }, [measureAxis]);

  // ---- settings to styles --------------------------------------------------------------

  const yAxisKey = useRef('');
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    try {
      chart.setStyles(settingsStyles(settings, record));
      chart.setStyles({ candle: { type: chartType } });
      const axisKey = `${yAxisName(settings.scaleMode)}|${record.invert}`;
      if (axisKey !== yAxisKey.current) {
        yAxisKey.current = axisKey;
        chart.overrideYAxis({ paneId: CANDLE_PANE, name: yAxisName(settings.scaleMode), reverse: record.invert });
        measureAxis();
      }
      chart.setTimezone(chartZone(settings.chartTimezone));
    } catch (e) {
      console.error('chart styles failed', e);
    }
  }, [chartReady, settings, record, chartType, props.focused, measureAxis]);

  // The candle legend sits on the symbol header's line, right of it.
  useLayoutEffect(() => {
    const header = headerRef.current;
    const stage = stageRef.current;
    if (!header || !stage) return;
    const place = () => {
      const chart = chartRef.current;
      if (!chart) return;
      const h = header.getBoundingClientRect();
      const s = stage.getBoundingClientRect();
      try {
        chart.setStyles({
          candle: {
            tooltip: {
              offsetTop: Math.max(4, Math.round(h.top - s.top)),
              offsetLeft: Math.round(h.left - s.left + h.width + 14),
            },
          },
        });
      } catch {
        // placed again on the next change
      }
    };
    place();
    const ro = new ResizeObserver(place);
    ro.observe(header);
    return () => ro.disconnect();
  }, [chartReady, instrument.symbol]);

  // ---- history ---------------------------------------------------------------------------

  const runRef = useRef(0);
  useEffect(() => {
    const run = ++runRef.current;
    const inst = instRef.current;
    const symbol = inst.symbol;
    const db = inst.dbSymbol;
    hoRef.current.marker = '';
    cacheRef.current = null;
    if (deepRef.current && deepRef.current.symbol !== symbol) deepRef.current = null;
    const cached = cachedHistory(db);
    const shownCached = !!cached && cached.length > 0;
    let historyIn = false;
    if (shownCached) {
      barsRef.current = cached;
      loadedRef.current = symbol;
      propsRef.current.onPrice?.(cached[cached.length - 1].close);
    } else {
      barsRef.current = [];
      loadedRef.current = symbol;
      void loadTwoDayHistory(db).then((recent) => {
        if (run !== runRef.current || historyIn || recent.length === 0 || instRef.current.symbol !== symbol) return;
        hoRef.current.marker = '';
        barsRef.current = appendNewerBars(recent, barsRef.current);
        propsRef.current.onPrice?.(recent[recent.length - 1].close);
        refresh();
      });
    }
    refresh();
    const started = performance.now();
    void marketData.loadHistory().then((history) => {
      if (run !== runRef.current) return;
      historyIn = true;
      const ms = Math.round(performance.now() - started);
      console.info(`[perf] ${symbol} history: ${ms}ms (${history.length} bars${shownCached ? ', cached paint shown meanwhile' : ''})`);
      hoRef.current.marker = '';
      loadedRef.current = symbol;
      barsRef.current = appendNewerBars(history, barsRef.current);
      setDemo(marketData.isDemo());
      if (history.length > 0) {
        const close = history[history.length - 1].close;
        alertEngine.setPrice(symbol, close);
        propsRef.current.onPrice?.(close);
      }
      refresh();
    });
  }, [instrument.dbSymbol, dataEpoch, marketData, refresh]);

  useEffect(() => () => marketData.dispose(), [marketData]);

  // ---- live bars -------------------------------------------------------------------------

  const path = useMemo(() => {
    let apply: () => void = () => {};
    const p = new LiveBarPath({
      getBars: () => barsRef.current,
      setBars: (bars, backfilled) => {
        barsRef.current = bars;
        if (backfilled) hoRef.current.marker = '';
      },
      loadedSymbol: () => loadedRef.current,
      symbol: () => instRef.current.symbol,
      replaying: () => false,
      checkAlert: (symbol, close) => alertEngine.check(symbol, close),
      mark: markFromChart,
      schedule: () => apply(),
      applied: (close) => {
        propsRef.current.onPrice?.(close);
        refresh();
      },
    });
    apply = coalesced(() => p.apply());
    return p;
  }, [refresh]);

  useEffect(() => {
    path.reset();
    const stop = marketData.subscribe((bar) => path.receive(bar));
    return () => stop();
  }, [instrument.dbSymbol, dataEpoch, marketData, path]);

  // ---- timeframe ---------------------------------------------------------------------------

  useEffect(() => {
    refresh();
  }, [tfState.tf, chartReady, refresh]);

  // Deep daily history for day, week and month bars.
  useEffect(() => {
    if (tfState.tf < MINUTES_PER_DAY) return;
    const symbol = instrument.symbol;
    if (deepRef.current?.symbol === symbol) return;
    let live = true;
    void loadDailyBars(instrument.dbSymbol).then((bars) => {
      if (!live || bars.length === 0 || instRef.current.symbol !== symbol) return;
      deepRef.current = { symbol, bars };
      hoRef.current.marker = '';
      refresh();
    });
    return () => {
      live = false;
    };
  }, [tfState.tf, instrument.symbol, instrument.dbSymbol, refresh]);

  // ---- last-price tag --------------------------------------------------------------------

  useEffect(() => {
    if (!record.lastPrice) return;
    let frame = 0;
    let shown = '';
    const draw = () => {
      frame = requestAnimationFrame(draw);
      const chart = chartRef.current;
      const tag = tagRef.current;
      const stage = stageRef.current;
      if (!chart || !tag || !stage) return;
      try {
        const list = chart.getDataList();
        const last = list[list.length - 1];
        const y = last ? chart.convertToPixel({ timestamp: last.timestamp, value: last.close }, { paneId: CANDLE_PANE }) : null;
        const py = y && !Array.isArray(y) ? y.y : undefined;
        const half = tag.offsetHeight > 0 ? tag.offsetHeight / 2 : 12;
        if (!last || py === undefined || !Number.isFinite(py) || py + half <= 0 || py - half >= stage.clientHeight) {
          if (tag.style.display !== 'none') tag.style.display = 'none';
          return;
        }
        const s = currentSettings();
        const bg = last.close >= last.open ? s.candleUpColor : s.candleDownColor;
        const tf = tfRef.current;
        let count = '';
        if (tf < MINUTES_PER_WEEK) {
          const now = Date.now() / 1000;
          const len = Math.max(1, tf * 60);
          const start = bucketStart(now, len, tradingDayRule(instRef.current.dbSymbol));
          count = countdownText(start + len - now);
        }
        const text = `${formatPrice(last.close, instRef.current.tick)}|${count}|${bg}`;
        if (text !== shown) {
          shown = text;
          tag.style.background = bg;
          tag.style.color = tagTextColor(bg);
          (tag.children[0] as HTMLElement).textContent = formatPrice(last.close, instRef.current.tick);
          const c = tag.children[1] as HTMLElement;
          c.textContent = count;
          c.style.display = count ? '' : 'none';
        }
        tag.style.display = '';
        tag.style.top = `${Math.round(py)}px`;
      } catch {
        // drawn again next frame
      }
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [record.lastPrice]);

  // ---- menus -------------------------------------------------------------------------------

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as HTMLElement | null;
      if (!t?.closest('.ctb-dd')) setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menu]);

  const zoneRef = useRef<HTMLDivElement | null>(null);
  const searchRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!zoneMenu && !searchOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (zoneMenu && !zoneRef.current?.contains(t)) setZoneMenu(false);
      if (searchOpen && !searchRef.current?.contains(t)) setSearchOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [zoneMenu, searchOpen]);

  const changeRecord = (patch: Partial<ChartRecord>) => {
    setRecord((prev) => {
      const next = { ...prev, ...patch };
      writeChartRecord(next, prev);
      return next;
    });
  };

  // ---- drawing -----------------------------------------------------------------------------

  const showToolbar = !props.shared || props.focused === true;
  const stageBg =
    settings.chartBgMode === 'gradient'
      ? `linear-gradient(to bottom, ${settings.chartBgColor}, ${settings.chartBgColor2})`
      : settings.chartBgColor;

  return (
    <div ref={rootRef} className="cv" data-symbol={instrument.symbol} data-demo={demo ? '1' : '0'}>
      {showToolbar && (
        <ChartToolbar
          tf={tfState}
          onTimeframe={(m) => setTfState((s) => setTimeframe(s, m))}
          onTogglePin={(id) => setTfState((s) => togglePin(s, id))}
          onTypedInterval={(text) => {
            const next = applyTypedInterval(tfState, text);
            if (!next) return false;
            setTfState(next);
            return true;
          }}
          onRemoveCustom={(m) => setTfState((s) => removeCustomInterval(s, m))}
          chartType={chartType}
          onChartType={(id) => {
            writeChartType(id);
            setChartType(id);
          }}
          forecastOn={props.forecastOn}
          onForecastToggle={props.onForecastToggle}
          scaleMode={settings.scaleMode}
          showGrid={settings.chartShowGrid}
          showCrosshair={settings.chartShowCrosshair}
          record={record}
          onScaleMode={(mode) => updateSettings({ scaleMode: mode })}
          onGrid={(on) => updateSettings({ chartShowGrid: on })}
          onCrosshair={(on) => updateSettings({ chartShowCrosshair: on })}
          onRecord={changeRecord}
          menu={menu}
          setMenu={setMenu}
        />
      )}
      <div ref={stageRef} className="cv-stage" style={{ background: stageBg }}>
        <div ref={surfaceRef} className="cv-surface" />
        {!hasBars && <div className="cv-loading">Loading {instrument.name}…</div>}
        {record.lastPrice && (
          <div ref={tagRef} className="cv-tag" style={{ display: 'none' }}>
            <span className="cv-tag-price" />
            <span className="cv-tag-count" />
          </div>
        )}
        <div ref={headerRef} className="cv-header">
          {props.onSetSymbol ? (
            <div className="cv-sym-wrap" ref={searchRef}>
              <button type="button" className="cv-sym" title="Click to change this pane's symbol" onClick={() => setSearchOpen((o) => !o)}>
                {instrument.name} <span className="cv-caret">▾</span>
              </button>
              {searchOpen && (
                <div className="cv-search">
                  <SymbolSearch
                    placeholder="Change symbol…"
                    onPick={(i) => {
                      setSearchOpen(false);
                      props.onSetSymbol?.(i);
                    }}
                  />
                </div>
              )}
            </div>
          ) : (
            <span className="cv-sym">{instrument.name}</span>
          )}
          {props.onToggleWatch && (
            <button
              type="button"
              className={props.watched ? 'cv-star on' : 'cv-star'}
              title={props.watched ? 'Remove from watchlist' : 'Add to watchlist'}
              aria-label={props.watched ? `Remove ${instrument.symbol} from watchlist` : `Add ${instrument.symbol} to watchlist`}
              onClick={props.onToggleWatch}
            >
              ★
            </button>
          )}
          <span className="cv-meta">
            {' · '}
            {viewIntervalLabel(tfState.tf)}
            {' · '}
            {exchangeLabel(instrument.group)}
          </span>
          {demo && (
            <span className="cv-demo" title="Simulated bars: no market-data source answered, so these prices are not real" data-demo-marker>
              DEMO DATA
            </span>
          )}
        </div>
        <div className="cv-tz" ref={zoneRef}>
          <button type="button" className="cv-tz-btn" title="Chart timezone" onClick={() => setZoneMenu((o) => !o)}>
            {zoneOffsetLabel(settings.chartTimezone)}
          </button>
          {zoneMenu && (
            <div className="cv-tz-menu" role="menu">
              {CHART_ZONES.map((z) => (
                <button
                  type="button"
                  key={z.label}
                  className="ctb-item"
                  onClick={() => {
                    updateSettings({ chartTimezone: z.zone });
                    setZoneMenu(false);
                  }}
                >
                  <span className="ctb-check">{settings.chartTimezone === z.zone ? '✓' : ''}</span>
                  <span className="cv-tz-name">{z.label}</span>
                  <span className="cv-tz-off">{zoneOffsetLabel(z.zone)}</span>
                </button>
              ))}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
