// Future candles for the chart's forecast line: the forecast service's answer inside the
// shell, otherwise a synthetic forecast seeded by the last candle, so the same chart
// always draws the same grey preview. Only the service's answer counts as real.
import { insideShell, invoke } from '../../bridge/bridge';
import type { Candle } from '../../market/instruments';

export interface ForecastResult {
  candles: Candle[];
  real: boolean;
}

/**
 * The forecast's legend row: which model drew the line. A grid cell that is not focused
 * draws none and asked no model, so it says where the line is rather than naming a model
 * it never heard from.
 */
export function forecastLegend(v: { real: boolean; hidden: boolean }): { text: string; color: string } {
  if (v.hidden) return { text: 'Forecast · on the focused chart', color: '#6b7280' };
  return v.real
    ? { text: 'Forecast · Kronos', color: '#42a5f5' }
    : { text: 'Forecast · preview (no model)', color: '#6b7280' };
}

/** Bars to forecast: 5 % of the bars shown, between 6 and 48. */
export const forecastHorizon = (bars: number): number => Math.min(48, Math.max(6, Math.floor(bars * 0.05)));

const MOD = 2147483647;

export function syntheticForecast(candles: readonly Candle[], horizon: number): Candle[] {
  if (candles.length < 2) return [];
  const last = candles[candles.length - 1];
  const step = last.time - candles[candles.length - 2].time;
  let range = Math.abs(last.high - last.low);
  if (range === 0) range = last.close * 0.001;
  range = Math.max(range, 0.000001);
  let s = ((Math.floor(last.close * 1000) % MOD) + MOD) % MOD;
  if (s === 0) s = 1;
  // The Lehmer minimal-standard generator; products stay below 2^53.
  const r = () => {
    s = (s * 16807) % MOD;
    return s / MOD;
  };
  const out: Candle[] = [];
  let price = last.close;
  for (let k = 1; k <= horizon; k++) {
    const move = (r() - 0.5) * range * 0.8;
    const open = price;
    const close = Math.round((open + move) * 1e6) / 1e6;
    const high = Math.max(open, close) + r() * range * 0.4;
    const low = Math.min(open, close) - r() * range * 0.4;
    out.push({ time: last.time + step * k, open, high, low, close, volume: last.volume });
    price = close;
  }
  return out;
}

export async function loadForecast(candles: readonly Candle[], horizon: number): Promise<ForecastResult> {
  if (insideShell()) {
    try {
      const answer = await invoke<Candle[]>('load_forecast', { candles, horizon });
      if (Array.isArray(answer) && answer.length > 0) return { candles: answer, real: true };
    } catch (e) {
      console.warn('load_forecast fell back to synthetic:', e);
    }
  }
  return { candles: syntheticForecast(candles, horizon), real: false };
}
