// Placeholder: the depth ladder. The real module replaces this file and keeps its default export
// and props.
import { Layers } from 'lucide-react';
import type { Instrument } from './instruments';
import { Placeholder, PanelFrame } from './Placeholder';

export interface DomLadderProps {
  instrument: Instrument;
  book: unknown;
  qty: number;
}

export default function DomLadder(props: DomLadderProps) {
  return (
    <PanelFrame head="DOM"><Placeholder icon={Layers} title={props.instrument.symbol} note="The depth ladder is not built yet." /></PanelFrame>
  );
}
