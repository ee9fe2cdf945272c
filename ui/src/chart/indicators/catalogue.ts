// The built-in indicators a chart can carry, in the picker's order: the library's own
// studies under their library names, and the program's two volume profiles.
export type BuiltinType = 'Trend' | 'Volatility' | 'Order flow' | 'Volume' | 'Momentum';

export interface BuiltinDef {
  native: string;
  /** Drawn on the price pane (else on a pane of its own). */
  overlay: boolean;
  label: string;
  type: BuiltinType;
  description: string;
}

const row = (native: string, overlay: boolean, label: string, type: BuiltinType, description: string): BuiltinDef =>
  Object.freeze({ native, overlay, label, type, description });

export const BUILTINS: readonly BuiltinDef[] = Object.freeze([
  row('MA', true, 'MA', 'Trend', 'Moving average of closing price.'),
  row('EMA', true, 'EMA', 'Trend', 'Exponentially weighted moving average.'),
  row('SMA', true, 'SMA', 'Trend', 'Smoothed moving average, Wilder-style.'),
  row('BBI', true, 'BBI', 'Trend', 'Bull-bear index: mean of four MAs.'),
  row('BOLL', true, 'Bollinger Bands', 'Volatility', 'Volatility envelope around a mean.'),
  row('SAR', true, 'Parabolic SAR', 'Trend', 'Trailing stop-and-reverse dots.'),
  row('AVP', true, 'Average Price', 'Trend', 'Average price line.'),
  row('VRVP', true, 'Vol Profile (range)', 'Order flow', 'Volume profile over the visible range.'),
  row('SVP', true, 'Vol Profile (session)', 'Order flow', 'Volume profile per session.'),
  row('VOL', false, 'Volume', 'Volume', 'Traded contracts per bar.'),
  row('MACD', false, 'MACD', 'Momentum', 'Moving-average convergence divergence.'),
  row('RSI', false, 'RSI', 'Momentum', 'Momentum oscillator, 0 to 100.'),
  row('KDJ', false, 'KDJ (Stochastic)', 'Momentum', 'Stochastic: close versus recent range.'),
  row('CCI', false, 'CCI', 'Momentum', 'Deviation of price from its mean.'),
  row('DMI', false, 'DMI / ADX', 'Trend', 'Directional movement and ADX strength.'),
  row('WR', false, 'Williams %R', 'Momentum', 'Williams %R overbought/oversold.'),
  row('OBV', false, 'OBV', 'Volume', 'On-balance volume, signed running total.'),
  row('TRIX', false, 'TRIX', 'Momentum', 'Triple-smoothed rate of change.'),
  row('ROC', false, 'ROC', 'Momentum', 'Rate of change of price.'),
  row('MTM', false, 'Momentum', 'Momentum', 'Price change over N bars.'),
  row('AO', false, 'Awesome Oscillator', 'Momentum', 'Awesome Oscillator, 5/34 midpoint.'),
  row('BIAS', false, 'BIAS', 'Momentum', 'Percent deviation from a moving average.'),
  row('PSY', false, 'PSY', 'Momentum', 'Psychological line: share of up days.'),
  row('VR', false, 'Volume Ratio', 'Volume', 'Volume ratio of up versus down bars.'),
  row('BRAR', false, 'BRAR', 'Momentum', 'Buy/sell energy sentiment.'),
  row('CR', false, 'CR', 'Momentum', 'Momentum versus the prior midpoint.'),
  row('DMA', false, 'DMA', 'Trend', 'Difference of two moving averages.'),
  row('EMV', false, 'EMV', 'Volume', 'Ease of movement per unit volume.'),
  row('PVT', false, 'PVT', 'Volume', 'Price-volume trend, cumulative.'),
]);

/** The two profiles the program computes itself. */
export const PROFILE_NATIVES: readonly string[] = Object.freeze(['VRVP', 'SVP']);

export const builtinDef = (native: string): BuiltinDef | undefined => BUILTINS.find((b) => b.native === native);

/**
 * Periods typed by the user: "10,20,50" gives three parameters; a blank entry gives none
 * (the library's defaults). Anything but positive numbers makes the text unusable (null).
 */
export function parsePeriods(text: string): number[] | null | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const parts = t.split(/[,\s]+/).filter((p) => p !== '');
  const nums = parts.map(Number);
  if (nums.some((n) => !Number.isFinite(n) || n <= 0)) return null;
  return nums;
}
