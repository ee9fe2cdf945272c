// Placeholder: the Alpaca positions panel. The real module replaces this file and keeps its default export
// and props.
import { ChartPie } from 'lucide-react';
import type { Instrument } from './instruments';
import { Placeholder } from './Placeholder';

export interface PositionsPanelProps {
  connected: boolean;
  instrument: Instrument;
  openBrokerPicker: () => void;
}

export default function PositionsPanel(_props: PositionsPanelProps) {
  return (
    <Placeholder icon={ChartPie} title="Alpaca positions" note="The Alpaca positions panel is not built yet." />
  );
}
