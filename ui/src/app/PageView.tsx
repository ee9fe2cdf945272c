// The pages that take the whole work area: the War Room map, the Desk, the options page,
// and the positions page with its modes (positions, all accounts, performance).
import type { Instrument } from '../market/instruments';
import type { MarketEvent } from '../news/types';
import { PanelBoundary } from './ErrorBoundary';
import { views } from './panels';
import type { RailId } from './rail';
import { Tip } from './TipBox';
import { Loading, Slot } from '../kit/Slot';

const { Desk, OptionsPage, PaperLedger, PerformancePage, PositionsPanel, Tracker, WarRoom } = views;

export type PositionsMode = 'positions' | 'tracker' | 'performance';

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

export function PageView(p: PageProps) {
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
