// A small live quote on the chart pane for a charted stock, from the connected Alpaca
// account. Any failure hides it until a later poll succeeds.

import { useEffect, useState } from 'react';
import { alpaca, type AlpacaQuote } from '../../brokers/alpaca/api';
import type { Instrument } from '../../market/instruments';
import { useSettings } from '../../settings/store';
import { bidAskText, changeText, usableQuote } from './badge';
import './quoteBadge.css';

export const POLL_MS = 3000;

export interface AlpacaQuoteBadgeProps {
  instrument: Instrument;
  connected: boolean;
}

export default function QuoteBadge({ instrument, connected }: AlpacaQuoteBadgeProps) {
  const [settings] = useSettings();
  const [quote, setQuote] = useState<AlpacaQuote | null>(null);
  const active = settings.showQuoteBadge === true && connected && instrument.dbSymbol.startsWith('stock:');
  const symbol = instrument.symbol;

  useEffect(() => {
    if (!active) {
      setQuote(null);
      return;
    }
    let current = true;
    const poll = () =>
      alpaca.quote(symbol).then(
        (q) => current && setQuote(usableQuote(q)),
        () => current && setQuote(null),
      );
    void poll();
    const t = setInterval(() => void poll(), POLL_MS);
    return () => {
      current = false;
      clearInterval(t);
    };
  }, [active, symbol]);

  if (!active || !quote) return null;
  const ba = bidAskText(quote);
  return (
    <div className="quote-badge" title="Live quote from your connected Alpaca account (IEX feed)">
      <b>{symbol}</b>
      <span>{quote.last.toFixed(2)}</span>
      <span className={quote.change >= 0 ? 'up' : 'down'}>{changeText(quote)}</span>
      {ba && <span className="quote-ba">{ba}</span>}
      <span className="quote-tag">Alpaca</span>
    </div>
  );
}
