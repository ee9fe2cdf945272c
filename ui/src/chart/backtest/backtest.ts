// The backtest tab's arithmetic: which script inputs become backtest parameters, the chart
// time zone's offset sent with them, the money text and the equity curve's path.
export const BACKTEST_WINDOWS: ReadonlyArray<{ label: string; years: number; back: number }> = Object.freeze([
  { label: 'Last 2 years', years: 2, back: 0 },
  { label: 'Last 4 years', years: 4, back: 0 },
  { label: '2 years, ending 2y ago', years: 2, back: 2 },
  { label: '2 years, ending 4y ago', years: 2, back: 4 },
]);

export const BACKTEST_PARAM_KEYS: Readonly<Record<string, string>> = Object.freeze({
  'IB window (EST, HHMM-HHMM)': 'ib_win',
  'VWAP session (EST)': 'vwap_win',
  'Entry type': 'entry_type',
  'Buffer mode': 'buf_mode',
  'Pullback buffer (points)': 'buf_pts',
  'Pullback buffer (ATR mult)': 'buf_atr',
  'Max bars after IB for entry': 'max_bars',
  'Skip wide IB days': 'skip_wide',
  'Use dollar momentum filter': 'use_mom',
  'Dollar momentum period': 'mom_period',
  'Stop type': 'sl_type',
  'SL buffer (points)': 'sl_buf',
  'SL ATR multiplier': 'sl_atr',
  'Target type': 'tp_type',
  'TP1 multiplier': 'tp1m',
  'TP2 multiplier': 'tp2m',
  'TP3 multiplier': 'tp3m',
  'Risk:reward ratio': 'rr',
});

/** The declared inputs the backtest knows, with the user's value where one is set, and `tz`. */
export function backtestParams(
  declared: ReadonlyArray<{ name: string; default: unknown }>,
  values: Readonly<Record<string, unknown>>,
  tz: number,
): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  for (const input of declared) {
    if (!Object.hasOwn(BACKTEST_PARAM_KEYS, input.name)) continue;
    params[BACKTEST_PARAM_KEYS[input.name]] = Object.hasOwn(values, input.name) ? values[input.name] : input.default;
  }
  params.tz = tz;
  return params;
}

/** The zone's UTC offset in hours now (the machine's for an empty or unknown zone). */
export function chartUtcOffsetHours(zone: string, now: Date = new Date()): number {
  const machine = -now.getTimezoneOffset() / 60;
  if (!zone) return machine;
  try {
    const parts = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
    }).formatToParts(now);
    const get = (t: string) => Number(parts.find((p) => p.type === t)?.value);
    const local = Date.UTC(get('year'), get('month') - 1, get('day'), get('hour'), get('minute'));
    const utc = Date.UTC(
      now.getUTCFullYear(),
      now.getUTCMonth(),
      now.getUTCDate(),
      now.getUTCHours(),
      now.getUTCMinutes(),
    );
    return Math.round((local - utc) / 60_000) / 60;
  } catch {
    return machine;
  }
}

/** "$1,250", "-$3,400". */
export function moneyText(v: number): string {
  const whole = Math.round(Math.abs(v)).toLocaleString('en-US');
  return v < 0 ? `-$${whole}` : `$${whole}`;
}

export const CURVE_W = 520;
export const CURVE_H = 120;

/** The curve's segments in a 520 × 120 box with the zero line's y; nothing for fewer than two points. */
export function equityCurve(points: ReadonlyArray<{ equity_r: number }>): {
  zeroY: number;
  segments: Array<{ x1: string; y1: string; x2: string; y2: string; up: boolean }>;
} | null {
  let values = points.map((p) => Number(p.equity_r)).filter((v) => Number.isFinite(v));
  if (values.length < 2) return null;
  if (values.length > 240) {
    const count = values.length;
    values = Array.from({ length: 240 }, (_, k) => values[Math.floor((k * count) / 240)]);
  }
  const n = values.length;
  const lo = Math.min(0, ...values);
  const span = Math.max(0, ...values) - lo || 1;
  const x = (i: number) => ((i / (n - 1)) * CURVE_W).toFixed(1);
  const y = (v: number) => (CURVE_H - ((v - lo) / span) * CURVE_H).toFixed(1);
  const segments = [];
  for (let i = 1; i < n; i++)
    segments.push({ x1: x(i - 1), y1: y(values[i - 1]), x2: x(i), y2: y(values[i]), up: values[i] >= 0 });
  return { zeroY: Number(y(0)), segments };
}
