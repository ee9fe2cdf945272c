// Placeholder: the economic calendar side tab. The real module replaces this file and keeps its default export
// and props.
import { Calendar } from 'lucide-react';
import { Placeholder, PanelFrame } from './Placeholder';

export interface CalendarPanelProps {
  dbSymbol: string;
}

export default function CalendarPanel(_props: CalendarPanelProps) {
  return (
    <PanelFrame head="Calendar"><Placeholder icon={Calendar} title="Economic calendar" note="The economic calendar is not built yet." /></PanelFrame>
  );
}
