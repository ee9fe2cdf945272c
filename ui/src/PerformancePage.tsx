// Placeholder: the performance page. The real module replaces this file and keeps its default export
// and props.
import { ChartPie } from 'lucide-react';
import { Placeholder } from './Placeholder';

export type PerformancePageProps = Record<string, never>;

export default function PerformancePage(_props: PerformancePageProps) {
  return (
    <Placeholder icon={ChartPie} title="Performance" note="The performance page is not built yet." />
  );
}
