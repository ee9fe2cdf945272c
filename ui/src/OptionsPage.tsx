// Placeholder: the options page. The real module replaces this file and keeps its default export
// and props.
import { Table2 } from 'lucide-react';
import { Placeholder } from './Placeholder';

export interface OptionsPageProps {
  underlying: string;
}

export default function OptionsPage(props: OptionsPageProps) {
  return (
    <Placeholder icon={Table2} title={`Options · ${props.underlying}`} note="The options page is not built yet." />
  );
}
