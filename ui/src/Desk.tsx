// Placeholder: the AI desk page. The real module replaces this file and keeps its default export
// and props.
import { Briefcase } from 'lucide-react';
import type { Instrument } from './instruments';
import { Placeholder } from './Placeholder';

export interface DeskProps {
  instrument: Instrument;
  watchSymbols: string[];
  events: unknown[];
  aiOn: boolean;
  setAiOn: (on: boolean) => void;
  forecastOn: boolean;
  setForecastOn: (on: boolean) => void;
}

export default function Desk(_props: DeskProps) {
  return (
    <Placeholder icon={Briefcase} title="Desk" note="The AI desk is not built yet." />
  );
}
