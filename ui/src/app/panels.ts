// The panel registry: every page, side tab, workspace piece, dialog and window the
// interface hosts, listed once with the module that draws it. A module is loaded the first
// time it is shown; the ten pages and side tabs in PREFETCH_ORDER are also fetched in the
// background shortly after the shell appears, so switching to them later does not wait.
//
// Each entry's `load` imports the module's own folder under panels/ (or pages/), so a
// name without a module fails the type check and the build; the props typed here are the
// ones the shell passes.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { PositionsPanelProps } from '../panels/Positions/PositionsPanel';
import type { AlpacaQuoteBadgeProps } from '../panels/QuoteBadge/QuoteBadge';
import type { NewsPanelProps } from '../panels/News/NewsPanel';
import type { CalendarPanelProps } from '../panels/Calendar/CalendarPanel';
import type { OptionsPageProps } from '../pages/Options/OptionsPage';

export interface PanelEntry<P> {
  load: () => Promise<{ default: ComponentType<P> }>;
}

function entry<P>(e: PanelEntry<P>): PanelEntry<P> {
  return e;
}

export const PANELS = {
  // Pages of the main area.
  WarRoom: entry<WarRoomProps>({ load: () => import('../pages/WarRoom/WarRoom') }),
  Desk: entry({ load: () => import('../panels/Desk/Desk') }),
  OptionsPage: entry<OptionsPageProps>({ load: () => import('../pages/Options/OptionsPage') }),
  PerformancePage: entry<PerformancePageProps>({ load: () => import('../pages/Performance/PerformancePage') }),
  PositionsPanel: entry<PositionsPanelProps>({ load: () => import('../panels/Positions/PositionsPanel') }),
  PaperLedger: entry<PaperLedgerProps>({ load: () => import('../pages/PaperLedger/PaperLedger') }),
  Tracker: entry<TrackerProps>({ load: () => import('../pages/Tracker/Tracker') }),

  // Side tabs.
  WatchlistPanel: entry({ load: () => import('../panels/Watchlist/WatchlistPanel') }),
  NewsPanel: entry<NewsPanelProps>({ load: () => import('../panels/News/NewsPanel') }),
  AlertsPanel: entry({ load: () => import('../panels/Alerts/AlertsPanel') }),
  CalendarPanel: entry<CalendarPanelProps>({ load: () => import('../panels/Calendar/CalendarPanel') }),
  Notes: entry<NotesProps>({ load: () => import('../panels/Notes/Notes') }),
  Learn: entry({ load: () => import('../panels/Learn/Learn') }),

  // The workspace: chart, depth ladder and the strips around them.
  ChartGrid: entry({ load: () => import('../panels/ChartGrid/ChartGrid') }),
  DomLadder: entry({ load: () => import('../panels/DomLadder/DomLadder') }),
  QuickTrade: entry({ load: () => import('../panels/QuickTrade/QuickTrade') }),
  AccountBar: entry({ load: () => import('../panels/AccountBar/AccountBar') }),
  AlpacaQuoteBadge: entry<AlpacaQuoteBadgeProps>({ load: () => import('../panels/QuoteBadge/QuoteBadge') }),

  // Top bar.
  SymbolSearch: entry({ load: () => import('../market/SymbolSearch') }),
  TickerTape: entry({ load: () => import('../panels/TickerTape/TickerTape') }),
  GridPicker: entry({ load: () => import('../panels/ChartGrid/GridPicker') }),
  LayoutsMenu: entry({ load: () => import('../panels/Layouts/LayoutsMenu') }),

  // Dialogs and layers over the shell.
  SettingsDialog: entry({ load: () => import('../pages/Settings/SettingsDialog') }),
  DataOnboardingCard: entry({ load: () => import('../settings/DataOnboardingCard') }),
  BrokerPicker: entry({ load: () => import('../panels/BrokerPicker/BrokerPicker') }),
  AccountsManager: entry({ load: () => import('../panels/AccountManager/AccountManager') }),
  GuidedTour: entry({ load: () => import('../panels/GuidedTour/GuidedTour') }),
  // The shell mounts the toast host under this name.
  ToastHost: entry({ load: () => import('../alerts/Toasts') }),
  RithmicAttribution: entry<NoProps>({ load: () => import('../brokers/rithmic/AttributionBadge') }),
  UpdateBanner: entry({ load: () => import('../panels/UpdateBanner/UpdateBanner') }),

  // Detached windows; the chart one reads its own `symbol` query parameter.
  DetachedChart: entry({ load: () => import('../pages/DetachedChart/DetachedChart') }),
  DetachedEditor: entry<NoProps>({ load: () => import('../chart/editor/DetachedEditor') }),
};

export type PanelName = keyof typeof PANELS;
type PropsOf<N extends PanelName> = (typeof PANELS)[N] extends PanelEntry<infer P> ? P : never;

/** Every registered module as a component that loads it when first drawn. */
export const views = Object.fromEntries(
  Object.entries(PANELS).map(([name, e]) => [name, lazy(e.load as PanelEntry<unknown>['load'])]),
) as { [N in PanelName]: LazyExoticComponent<ComponentType<PropsOf<N>>> };

/** Background fetch order of the lazily loaded pages and tabs. */
export const PREFETCH_ORDER: readonly PanelName[] = [
  'WarRoom',
  'Desk',
  'OptionsPage',
  'PerformancePage',
  'PositionsPanel',
  'PaperLedger',
  'Tracker',
  'CalendarPanel',
  'Notes',
  'Learn',
];
export const PREFETCH_DELAY_MS = 2500;

/** Starts every fetch at once, without waiting for one another; failures are ignored. */
export function prefetchModules(): void {
  for (const name of PREFETCH_ORDER) PANELS[name].load().catch(() => {});
}

// ---- props the shell passes to modules that take none or declare them elsewhere ----------

type NoProps = Record<string, never>;

export type WarRoomProps = NoProps;

export type { OptionsPageProps } from '../pages/Options/OptionsPage';

export type PerformancePageProps = NoProps;

export type { PositionsPanelProps } from '../panels/Positions/PositionsPanel';

export type PaperLedgerProps = NoProps;
export type TrackerProps = NoProps;

export type { NewsPanelProps } from '../panels/News/NewsPanel';

export type { CalendarPanelProps } from '../panels/Calendar/CalendarPanel';

export type NotesProps = NoProps;

export type { AlpacaQuoteBadgeProps } from '../panels/QuoteBadge/QuoteBadge';
