// Placeholder: the account tracker page. The real module replaces this file and keeps its default export
// and props.
import { ChartPie } from 'lucide-react';
import { Placeholder } from './Placeholder';

export type TrackerProps = Record<string, never>;

export default function Tracker(_props: TrackerProps) {
  return (
    <Placeholder icon={ChartPie} title="All accounts" note="The account tracker is not built yet." />
  );
}
