// Placeholder: the news side tab. The real module replaces this file and keeps its default export
// and props.
import { Newspaper } from 'lucide-react';
import type { Instrument } from './instruments';
import { Placeholder, PanelFrame } from './Placeholder';

export interface NewsPanelProps {
  events: unknown[];
  instruments: Instrument[];
  companyNews: unknown[];
  subject: string | null;
  dbSymbol: string;
}

export default function NewsPanel(_props: NewsPanelProps) {
  return (
    <PanelFrame head="News"><Placeholder icon={Newspaper} title="Headlines" note="The news panel is not built yet." /></PanelFrame>
  );
}
