// The side panel's content for the rail's current choice: news, alerts, calendar, notes,
// learning, or the watchlist.
import type { Instrument } from '../market/instruments';
import type { MarketEvent } from '../news/types';
import { views } from './panels';
import type { RailId } from './rail';
import { Tip } from './TipBox';
import type { WatchOps } from './useWorkspace';

const { AlertsPanel, CalendarPanel, Learn, NewsPanel, Notes, WatchlistPanel } = views;

export function SideTab({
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
