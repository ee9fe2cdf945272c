// Placeholder: the quick-trade panel. The real module replaces this file and keeps its default export
// and props.
import { Zap } from 'lucide-react';
import type { Instrument } from '../market/instruments';

export interface QuickTradeProps {
  instrument: Instrument;
  book: unknown;
  qty: number;
  setQty: (qty: number) => void;
}

export default function QuickTrade(_props: QuickTradeProps) {
  return (
    <div className="strip-ph"><Zap size={14} strokeWidth={1.7} /> Quick trade is not built yet.</div>
  );
}
