// The account bar's texts: money formats, the lock chip and rule gauges of the paper
// account, and the summary rows of each brokerage's account record.

import type { LockReason, RuleGauge } from '../../trading/risk';

export const BROKER_POLL_MS = 15_000;

const usd2 = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const usd0 = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

/** $100,000.00, -$1,234.50 */
export const dollars = (v: number): string => usd2.format(v);
/** $2,500 */
export const wholeDollars = (v: number): string => usd0.format(v);
/** "+$12.50" for a positive amount, else the plain 2-decimal form. */
export const signedDollars = (v: number): string => (v > 0 ? '+' : '') + usd2.format(v);
/** "up", "down" or nothing by sign. */
export const tone = (v: number): string => (v > 0 ? 'up' : v < 0 ? 'down' : '');

const REASONS: Record<LockReason, string> = {
  'daily-loss': 'daily loss hit',
  drawdown: 'drawdown breached',
  target: 'target hit',
};
export const lockTitle = (reason: LockReason): string =>
  `Locked: ${REASONS[reason] ?? reason}. Flat until a new session or a reset`;

/** A gauge chip's text and title. */
export function gaugeText(g: RuleGauge): { text: string; title: string } {
  const title = `${g.label} limit ${wholeDollars(g.limit)}`;
  if (g.key === 'target')
    return { text: g.state === 'hit' ? 'Target hit ✓' : `${wholeDollars(g.left)} to target`, title };
  return {
    text: g.state === 'breach' ? `${g.label} breached` : `${wholeDollars(g.left)} ${g.label.toLowerCase()} left`,
    title,
  };
}

export interface SummaryRow {
  label: string;
  value: string;
  tone?: string;
}

/** The command that fetches a broker's account record, if the bar shows one for it. */
export const ACCOUNT_COMMAND: Record<string, string> = {
  tastytrade: 'tasty_account',
  kraken: 'kraken_account',
  alpaca: 'alpaca_account',
  coinbase: 'cb_account',
};

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** The bar's cells for a broker's account record. */
export function summaryRows(broker: string, r: Record<string, unknown>): SummaryRow[] {
  const d = (k: string) => dollars(num(r[k]));
  switch (broker) {
    case 'tastytrade':
      return [
        { label: 'Account', value: String(r.account ?? '') },
        { label: 'Net liq', value: d('equity') },
        { label: 'Cash', value: d('cash') },
        { label: 'Buying power', value: d('buying_power') },
      ];
    case 'kraken':
      return [
        { label: 'Equity', value: d('equity') },
        { label: 'Balance', value: d('balance') },
        { label: 'Avail margin', value: d('available_margin') },
        { label: 'Unrealized', value: d('pnl'), tone: tone(num(r.pnl)) },
      ];
    case 'alpaca':
      return [
        { label: r.paper ? 'Equity (paper acct)' : 'Equity', value: d('equity') },
        { label: 'Cash', value: d('cash') },
        { label: 'Buying power', value: d('buying_power') },
      ];
    case 'coinbase': {
      const h = Array.isArray(r.holdings) ? (r.holdings as { currency?: unknown; qty?: unknown }[]) : [];
      return [
        { label: 'USD', value: d('usd') },
        {
          label: 'Holdings',
          value: h.length
            ? h
                .slice(0, 3)
                .map((x) => `${x.qty} ${x.currency}`)
                .join(' · ')
            : 'none',
        },
      ];
    }
    default:
      return [];
  }
}
