// Placeholder: the paper ledger page. The real module replaces this file and keeps its default export
// and props.
import { ChartPie } from 'lucide-react';
import { Placeholder } from './Placeholder';

export type PaperLedgerProps = Record<string, never>;

export default function PaperLedger(_props: PaperLedgerProps) {
  return (
    <Placeholder icon={ChartPie} title="Paper ledger" note="The paper ledger is not built yet." />
  );
}
