// Placeholder: the floating Alpaca quote badge. It draws nothing until the real module
// replaces this file, keeping its default export and props.
import type { Instrument } from './instruments';

export interface AlpacaQuoteBadgeProps {
  instrument: Instrument;
  connected: boolean;
}

export default function AlpacaQuoteBadge(_props: AlpacaQuoteBadgeProps) {
  return null;
}
