// Placeholder: the watchlist side tab. The real module replaces this file and keeps its
// default export and props.
import { List } from 'lucide-react';
import type { Instrument } from './instruments';
import { PanelFrame, Placeholder } from './Placeholder';

export interface WatchlistPanelProps {
  instruments: Instrument[];
  active: string;
  onPick: (instrument: Instrument) => void;
}

export default function WatchlistPanel(_props: WatchlistPanelProps) {
  return (
    <PanelFrame head="Watchlist">
      <Placeholder icon={List} title="Watchlist" note="The watchlist is not built yet." />
    </PanelFrame>
  );
}
