// One instrument as a live candlestick chart: the composition of the view's hooks (the
// chart instance, its history, its live bars, the last-price tag and the menus) and what
// it draws around the chart. The view's one-minute bars, fed by the instrument's chart
// data, are the source of truth; see useHandOver for how they reach the library.
import { useMemo, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useSettings } from '../settings/store';
import type { Instrument } from '../market/instruments';
import type { ChartData } from '../market/marketData';
import SymbolSearch from '../market/SymbolSearch';
import { ChartToolbar } from './ChartToolbar';
import { CHART_ZONES, exchangeLabel, zoneOffsetLabel } from './chartSettings';
import { useChartRefs } from './chartRefs';
import { viewIntervalLabel } from './timeframes';
import { useAlerts } from './useAlerts';
import { useChartInstance } from './useChartInstance';
import { useChartMenus } from './useChartMenus';
import { useChartOptions, type CellTimeframe } from './useChartOptions';
import { useAxisFollow, useHandOver } from './useHandOver';
import { EmptyNotice, HeaderNotice } from './HistoryNotice';
import { useHistory, useTimeframeHistory } from './useHistory';
import { useLastPriceTag } from './useLastPriceTag';
import { useLiveBars } from './useLiveBars';
import OrderLines from './OrderLines';
import { DrawingMenuView, DrawingTools } from './drawing/DrawingTools';
import { useDrawing } from './drawing/useDrawing';
import { ChartMenuView } from './marks/ChartMenu';
import { useAlertLines } from './marks/useAlertLines';
import { useChartMenu } from './marks/useChartMenu';
import { useInsideMarket } from './marks/useInsideMarket';
import { EventPopupView, NewsBadge } from './marks/NewsMarks';
import { useEventMarks } from './marks/useEventMarks';
import { SnapshotButton } from './snapshot/SnapshotButton';
import { ExternalLink } from 'lucide-react';
import { insideShell } from '../bridge/bridge';
import { detachChart } from './detach';
import { CompareChips } from './compare/CompareChips';
import { useCompare } from './compare/useCompare';
import { useIndicators } from './indicators/useIndicators';
import { SessionBadge } from './session/SessionBadge';
import { useSession } from './session/useSession';
import { EditorDock } from './editor/EditorDock';
import { useScriptEditor } from './editor/useScriptEditor';
import { useScripts } from './scripts/useScripts';
import { PickLayer, ReplayBar, ReplayButton } from './replay/ReplayControls';
import { useReplay } from './replay/useReplay';
import { forecastLegend } from './forecast/forecast';
import { useForecast } from './forecast/useForecast';
import { BacktestPanel } from './backtest/BacktestPanel';
import { chartTip } from './chartTips';
import { useFootprint } from './footprint/useFootprint';
import { HeatmapLayer } from './orderflow/HeatmapLayer';
import { useAbsorb } from './orderflow/useAbsorb';
import { IndicatorPicker } from './picker/IndicatorPicker';
import type { CategoryId, FlowView } from './picker/items';
import { IndicatorSettings, Legend } from './picker/Legend';
import './chart.css';

export type { ChartTestHook } from './useChartInstance';

/** A news event as the view receives it. */
export interface ChartEvent {
  id: string;
  time: number;
  category: string;
  title: string;
  reason?: string;
  source?: string;
  url?: string;
  /** What the relevance test reads besides the category. */
  tags?: unknown[];
  instrument?: string;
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
  /** In a shared grid, where the focused view draws its chart toolbar and its drawing tools. */
  toolbarHost?: HTMLElement | null;
  drawHost?: HTMLElement | null;
  /** What the window draws over this chart's plot (a detached window's toasts), clear of its axes. */
  overlay?: ReactNode;
  /** In a grid, the cell's own timeframe and where a chosen one is kept. */
  cellTimeframe?: CellTimeframe;
}

/** Into the shared host when there is one, else in place. */
const hosted = (host: HTMLElement | null | undefined, node: ReactNode) => (host ? createPortal(node, host) : node);

export default function ChartView(props: ChartViewProps) {
  const { instrument, marketData } = props;
  const dataEpoch = props.dataEpoch ?? 0;
  const [settings, updateSettings] = useSettings();
  const options = useChartOptions(props.cellTimeframe);
  const { tfState, chartType, record } = options;

  // Hooks run in this order so their effects do too: the chart exists before the history
  // paints, and the history is in place before the live bars subscribe.
  const refs = useChartRefs(instrument, props.onPrice, tfState.tf);
  const { refresh, measureAxis, followAxis, hasBars } = useHandOver(refs);
  const alerts = useAlerts();
  // The order-flow switches and the footprint start off in every view and are never stored.
  const [flowOn, setFlowOn] = useState({ heatmap: false, absorb: false, volprofile: false });
  const [footprintOn, setFootprintOn] = useState(false);
  const [picker, setPicker] = useState<{ open: boolean; category: CategoryId; search: string }>({
    open: false,
    category: 'overlays',
    search: '',
  });
  const [settingsFor, setSettingsFor] = useState<string | null>(null);
  const look = {
    settings,
    record,
    chartType,
    focused: props.focused,
    symbol: instrument.symbol,
    footprint: footprintOn,
  };
  const chartReady = useChartInstance(refs, measureAxis, look);
  useAxisFollow(refs, chartReady, followAxis);
  const feed = { marketData, dbSymbol: instrument.dbSymbol, dataEpoch, refresh, alerts };
  const { demo, notice, retry, retryNow } = useHistory(refs, feed);
  useLiveBars(refs, feed);
  useTimeframeHistory(refs, {
    tf: tfState.tf,
    chartReady,
    symbol: instrument.symbol,
    dbSymbol: instrument.dbSymbol,
    refresh,
  });
  const session = useSession(instrument);
  const menus = useChartMenus();
  const replay = useReplay(refs, {
    refresh,
    shared: props.shared === true,
    focused: props.focused ?? true,
    onStarted: () => menus.setMenu(null),
  });
  const replaying = replay.state !== null;
  // The countdown belongs to the live bar: replay hides it as a closed market does.
  const noCountdown = useMemo(
    () => ({
      get current() {
        return session.closed.current === true || refs.replay.current !== null;
      },
    }),
    [session.closed, refs],
  );
  useLastPriceTag(refs, record.lastPrice, noCountdown);
  const showToolbar = !props.shared || props.focused === true;
  const indicators = useIndicators(refs, {
    chartReady,
    hasBars,
    tf: tfState.tf,
    symbol: instrument.symbol,
    dbSymbol: instrument.dbSymbol,
    timezone: settings.chartTimezone,
  });
  const scripts = useScripts(refs, indicators.entries, {
    chartReady,
    hasBars,
    tf: tfState.tf,
    symbol: instrument.symbol,
    dbSymbol: instrument.dbSymbol,
    timezone: settings.chartTimezone,
    calcOnTick: settings.calcOnTick,
    rename: indicators.rename,
  });
  const editor = useScriptEditor(indicators, scripts);
  const drawing = useDrawing(refs, { shortcuts: showToolbar, onToolStart: () => menus.setMenu(null) });
  const chartMenu = useChartMenu(refs, {
    tookRightClick: drawing.tookRightClick,
    activeBroker: settings.activeBroker,
    qty: props.qty,
  });
  useAlertLines(refs, { hasBars, symbol: instrument.symbol, tick: instrument.tick });
  const eventMarks = useEventMarks(refs, {
    events: props.events,
    dbSymbol: instrument.dbSymbol,
    name: instrument.name,
    tf: tfState.tf,
    hasBars,
    chartReady,
  });
  const compare = useCompare(refs, { own: instrument, tf: tfState.tf, hasBars });
  const forecastHidden = props.shared === true && props.focused !== true;
  const forecast = useForecast(refs, {
    on: props.forecastOn,
    hasBars,
    chartReady,
    tf: tfState.tf,
    hidden: forecastHidden,
  });
  const forecastRow = forecastLegend({ real: forecast.real, hidden: forecastHidden });
  useAbsorb(refs, flowOn.absorb, instrument, dataEpoch);
  const layers = useFootprint(refs, {
    footprint: footprintOn,
    volprofile: flowOn.volprofile,
    instrument,
    tf: tfState.tf,
    dataEpoch,
    hasBars,
    colors: { up: settings.candleUpColor, down: settings.candleDownColor, axisText: settings.axisTextColor },
  });
  refs.flowProbe.current.footprintCells = () => layers.cells.current;
  const flowToggles = {
    ...flowOn,
    set: (view: FlowView, on: boolean) => setFlowOn((f) => ({ ...f, [view]: on })),
  };
  const settingsEntry = settingsFor ? (indicators.entries.find((e) => e.id === settingsFor) ?? null) : null;
  useInsideMarket(refs, {
    on: settings.showBidAsk,
    hasBars,
    dbSymbol: instrument.dbSymbol,
    tick: instrument.tick,
    dataEpoch,
  });

  const stageBg =
    settings.chartBgMode === 'gradient'
      ? `linear-gradient(to bottom, ${settings.chartBgColor}, ${settings.chartBgColor2})`
      : settings.chartBgColor;

  return (
    <div ref={refs.dom.root} className="cv" data-symbol={instrument.symbol} data-demo={demo ? '1' : '0'}>
      {showToolbar &&
        hosted(
          props.shared ? props.toolbarHost : null,
          <ChartToolbar
            tf={tfState}
            onTimeframe={options.onTimeframe}
            onTogglePin={options.onTogglePin}
            onTypedInterval={options.onTypedInterval}
            onRemoveCustom={options.onRemoveCustom}
            chartType={chartType}
            onChartType={options.onChartType}
            forecastOn={props.forecastOn}
            forecasting={forecast.forecasting}
            onForecastToggle={props.onForecastToggle}
            scaleMode={settings.scaleMode}
            showGrid={settings.chartShowGrid}
            showCrosshair={settings.chartShowCrosshair}
            record={record}
            onScaleMode={(mode) => updateSettings({ scaleMode: mode })}
            onGrid={(on) => updateSettings({ chartShowGrid: on })}
            onCrosshair={(on) => updateSettings({ chartShowCrosshair: on })}
            onRecord={options.changeRecord}
            menu={menus.menu}
            setMenu={menus.setMenu}
            code={editor.toolbar}
            footprint={{ on: footprintOn, set: setFootprintOn }}
            indicators={{
              active: picker.open || indicators.entries.some((e) => e.visible),
              click: () => setPicker((p) => ({ ...p, open: !p.open })),
            }}
            lead={
              <CompareChips
                api={compare}
                open={menus.menu === 'compare'}
                setOpen={(open) => menus.setMenu(open ? 'compare' : null)}
              />
            }
            extra={
              <>
                {insideShell() && !props.shared && (
                  <button
                    type="button"
                    className="ctb-btn"
                    title="Open this chart in a new window"
                    aria-label="Open this chart in a new window"
                    onClick={() => void detachChart(instrument)}
                  >
                    <ExternalLink size={14} aria-hidden="true" />
                  </button>
                )}
                <ReplayButton
                  api={replay}
                  shared={props.shared === true}
                  open={menus.menu === 'replay'}
                  setOpen={(open) => menus.setMenu(open ? 'replay' : null)}
                />
                <SnapshotButton
                  open={menus.menu === 'snapshot'}
                  setOpen={(open) => menus.setMenu(open ? 'snapshot' : null)}
                  input={() => {
                    const chart = refs.chart.current;
                    if (!chart) return null;
                    return {
                      chart,
                      symbol: instrument.symbol,
                      interval: viewIntervalLabel(tfState.tf),
                      exchange: exchangeLabel(instrument.group),
                      background: {
                        mode: settings.chartBgMode,
                        color: settings.chartBgColor,
                        color2: settings.chartBgColor2,
                      },
                      layers: [],
                      attribution: settings.activeBroker === 'rithmic',
                    };
                  }}
                />
              </>
            }
          />,
        )}
      <div className="cv-body">
        {showToolbar && hosted(props.shared ? props.drawHost : null, <DrawingTools drawing={drawing} />)}
        <div ref={refs.dom.stage} className="cv-stage" style={{ background: stageBg }}>
          <canvas ref={layers.profile} className="of-canvas of-behind" />
          <div ref={refs.dom.surface} className="cv-surface" />
          <canvas ref={layers.footprint} className="of-canvas" data-footprint={footprintOn ? '1' : '0'} />
          {flowOn.heatmap && <HeatmapLayer instrument={instrument} dataEpoch={dataEpoch} probe={refs.flowProbe} />}
          {(footprintOn || flowOn.heatmap || flowOn.absorb || (drawing.drew && showToolbar)) && (
            <div className="cv-tips">
              {footprintOn && chartTip('footprint')}
              {flowOn.heatmap && chartTip('heat')}
              {flowOn.absorb && chartTip('absorb')}
              {drawing.drew && showToolbar && chartTip('drawings')}
            </div>
          )}
          <Legend
            ind={indicators}
            editor={editor}
            errors={scripts.errors}
            colors={scripts.colors}
            settingsFor={settingsFor}
            setSettingsFor={setSettingsFor}
            openPicker={() => setPicker((p) => ({ ...p, open: true }))}
            lead={
              props.forecastOn && (
                <div className="lg-row" title="Kronos forecast">
                  <span className="lg-dot" style={{ background: forecastRow.color }} />
                  <button type="button" className="lg-name" onClick={() => props.onForecastToggle(false)}>
                    {forecastRow.text}
                  </button>
                </div>
              )
            }
          />
          <OrderLines
            refs={refs}
            instrument={instrument}
            show={settings.showOrdersOnChart}
            hasBars={hasBars}
            measureAxis={measureAxis}
          />
          {!hasBars &&
            (notice ? (
              <EmptyNotice notice={notice} retry={retry} onRetry={retryNow} />
            ) : (
              <div className="cv-loading">{`Loading ${instrument.name}…`}</div>
            ))}
          {record.lastPrice && (
            <div ref={refs.dom.tag} className="cv-tag" style={{ display: 'none' }}>
              <span className="cv-tag-price" />
              <span className="cv-tag-count" />
            </div>
          )}
          <div
            ref={refs.dom.header}
            className="cv-header chart-symhdr"
            data-keepout
            data-holds-menu={menus.searchOpen ? '' : undefined}
          >
            {props.onSetSymbol ? (
              <div className="cv-sym-wrap" ref={menus.searchRef}>
                <button
                  type="button"
                  className="cv-sym"
                  title="Click to change this pane's symbol"
                  onClick={() => menus.setSearchOpen((o) => !o)}
                >
                  {instrument.name} <span className="cv-caret">▾</span>
                </button>
                {menus.searchOpen && (
                  <div className="cv-search">
                    <SymbolSearch
                      placeholder="Change symbol…"
                      onPick={(i) => {
                        menus.setSearchOpen(false);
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
                aria-label={
                  props.watched ? `Remove ${instrument.symbol} from watchlist` : `Add ${instrument.symbol} to watchlist`
                }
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
            {!replaying && <SessionBadge status={session.status} />}
            {demo && (
              <span
                className="cv-demo"
                title="Simulated bars: no market-data source answered, so these prices are not real"
                data-demo-marker
              >
                DEMO DATA
              </span>
            )}
            {notice && hasBars && <HeaderNotice notice={notice} retry={retry} onRetry={retryNow} />}
          </div>
          <div className="cv-tz" ref={menus.zoneRef} data-holds-menu={menus.zoneMenu ? '' : undefined}>
            <button
              type="button"
              className="cv-tz-btn"
              title="Chart timezone"
              style={{ '--cv-tz-chars': zoneOffsetLabel(settings.chartTimezone).length } as React.CSSProperties}
              onClick={() => menus.setZoneMenu((o) => !o)}
            >
              {zoneOffsetLabel(settings.chartTimezone)}
            </button>
            {menus.zoneMenu && (
              <div className="cv-tz-menu" role="menu">
                {CHART_ZONES.map((z) => (
                  <button
                    type="button"
                    key={z.label}
                    className="ctb-item"
                    onClick={() => {
                      updateSettings({ chartTimezone: z.zone });
                      menus.setZoneMenu(false);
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
          {replay.picking && (
            <PickLayer api={replay} chart={refs.chart} bars={() => refs.display.current} clock12h={settings.clock12h} />
          )}
          <ReplayBar api={replay} clock12h={settings.clock12h} />
          <DrawingMenuView drawing={drawing} />
          <ChartMenuView api={chartMenu} />
          <NewsBadge events={eventMarks.relevant} />
          <EventPopupView marks={eventMarks} />
          {props.overlay}
        </div>
      </div>
      {showToolbar && (
        <EditorDock
          editor={editor}
          ind={indicators}
          backtest={
            editor.editing && (
              <BacktestPanel
                symbol={instrument.symbol}
                dbSymbol={instrument.dbSymbol}
                timezone={settings.chartTimezone}
                inputs={scripts.inputs[editor.editing.id] ?? []}
                values={editor.editing.inputs ?? {}}
              />
            )
          }
        />
      )}
      {picker.open && (
        <IndicatorPicker
          ind={indicators}
          editor={editor}
          errors={scripts.errors}
          flow={flowToggles}
          category={picker.category}
          setCategory={(category) => setPicker((p) => ({ ...p, category }))}
          search={picker.search}
          setSearch={(search) => setPicker((p) => ({ ...p, search }))}
          onClose={() => setPicker((p) => ({ ...p, open: false }))}
        />
      )}
      {settingsFor && (
        <IndicatorSettings
          ind={indicators}
          entry={settingsEntry}
          inputs={settingsEntry ? (scripts.inputs[settingsEntry.id] ?? []) : []}
          onClose={() => setSettingsFor(null)}
        />
      )}
    </div>
  );
}
