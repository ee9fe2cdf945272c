// The hosted panels, each a module of its own loaded the first time it is shown. The ten
// pages and side tabs below are also fetched in the background shortly after the shell
// appears, so switching to them later does not wait.
import { lazy, Suspense, type ReactNode } from 'react';

const loaders = {
  WarRoom: () => import('./WarRoom'),
  Desk: () => import('./Desk'),
  OptionsPage: () => import('./OptionsPage'),
  PerformancePage: () => import('./PerformancePage'),
  PositionsPanel: () => import('./PositionsPanel'),
  PaperLedger: () => import('./PaperLedger'),
  Tracker: () => import('./Tracker'),
  CalendarPanel: () => import('./CalendarPanel'),
  Notes: () => import('./Notes'),
  Learn: () => import('./Learn'),
};

/** Background fetch order of the lazily loaded pages and tabs. */
export const PREFETCH_ORDER = Object.keys(loaders) as Array<keyof typeof loaders>;
export const PREFETCH_DELAY_MS = 2500;

/** Starts every fetch at once, without waiting for one another; failures are ignored. */
export function prefetchModules(): void {
  for (const name of PREFETCH_ORDER) loaders[name]().catch(() => {});
}

export const WarRoom = lazy(loaders.WarRoom);
export const Desk = lazy(loaders.Desk);
export const OptionsPage = lazy(loaders.OptionsPage);
export const PerformancePage = lazy(loaders.PerformancePage);
export const PositionsPanel = lazy(loaders.PositionsPanel);
export const PaperLedger = lazy(loaders.PaperLedger);
export const Tracker = lazy(loaders.Tracker);
export const CalendarPanel = lazy(loaders.CalendarPanel);
export const Notes = lazy(loaders.Notes);
export const Learn = lazy(loaders.Learn);

// Workspace pieces and layers of neighbouring Parts: loaded when first drawn.
export const ChartWorkspace = lazy(() => import('./ChartWorkspace'));
export const DomLadder = lazy(() => import('./DomLadder'));
export const QuickTrade = lazy(() => import('./QuickTrade'));
export const AccountBar = lazy(() => import('./AccountBar'));
export const AlpacaQuoteBadge = lazy(() => import('./AlpacaQuoteBadge'));
export const WatchlistPanel = lazy(() => import('./WatchlistPanel'));
export const NewsPanel = lazy(() => import('./NewsPanel'));
export const AlertsPanel = lazy(() => import('./AlertsPanel'));
export const TickerTape = lazy(() => import('./TickerTape'));
export const SymbolSearch = lazy(() => import('./SymbolSearch'));
export const GridPicker = lazy(() => import('./GridPicker'));
export const LayoutsMenu = lazy(() => import('./LayoutsMenu'));
export const SettingsDialog = lazy(() => import('./SettingsDialog'));
export const BrokerPicker = lazy(() => import('./BrokerPicker'));
export const AccountsManager = lazy(() => import('./AccountsManager'));
export const GuidedTour = lazy(() => import('./GuidedTour'));
export const ToastHost = lazy(() => import('./ToastHost'));
export const RithmicAttribution = lazy(() => import('./RithmicAttribution'));
export const UpdateBanner = lazy(() => import('./UpdateBanner'));

/** "Loading…" centred in grey while a module arrives. */
export function Loading({ text = 'Loading…' }: { text?: string }) {
  return <div className="loading">{text}</div>;
}

export function Slot({ children, fallback }: { children: ReactNode; fallback?: ReactNode }) {
  return <Suspense fallback={fallback === undefined ? <Loading /> : fallback}>{children}</Suspense>;
}

