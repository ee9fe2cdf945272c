// The quote badge's texts, apart from the drawing.

import type { AlpacaQuote } from '../../brokers/alpaca/api';

/** "▲ 0.55 (+0.30%)" / "▼ 1.20 (-0.64%)". */
export function changeText(q: Pick<AlpacaQuote, 'change' | 'change_pct'>): string {
  const up = q.change >= 0;
  return `${up ? '▲' : '▼'} ${Math.abs(q.change).toFixed(2)} (${up ? '+' : ''}${q.change_pct.toFixed(2)}%)`;
}

/** "187.40 × 187.45", or null when either side is missing. */
export function bidAskText(q: Pick<AlpacaQuote, 'bid' | 'ask'>): string | null {
  return q.bid > 0 && q.ask > 0 ? `${q.bid.toFixed(2)} × ${q.ask.toFixed(2)}` : null;
}

/** A quote worth showing: numbers throughout and a last price above 0. */
export function usableQuote(q: unknown): AlpacaQuote | null {
  if (!q || typeof q !== 'object') return null;
  const r = q as Record<string, unknown>;
  const n = (k: string) => (typeof r[k] === 'number' && Number.isFinite(r[k]) ? (r[k] as number) : 0);
  const last = n('last');
  if (!(last > 0)) return null;
  return { ...r, last, change: n('change'), change_pct: n('change_pct'), bid: n('bid'), ask: n('ask') };
}
