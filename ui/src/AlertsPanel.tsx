// Placeholder: the price alerts side tab. The real module replaces this file and keeps its default export
// and props.
import { Bell } from 'lucide-react';
import type { Instrument } from './instruments';
import { Placeholder, PanelFrame } from './Placeholder';

export interface AlertsPanelProps {
  instrument: Instrument;
}

export default function AlertsPanel(_props: AlertsPanelProps) {
  return (
    <PanelFrame head="Alerts"><Placeholder icon={Bell} title="Price alerts" note="Price alerts are not built yet." /></PanelFrame>
  );
}
