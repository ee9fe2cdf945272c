// The program's own volume profile: 64 price bins over a list of bars, the point of
// control and the 70 % value area around it. Used by the visible-range profile (VRVP) and
// by one profile per trading day (SVP).
import type { Candle } from '../../market/instruments';

export const PROFILE_BINS = 64;

export interface VolumeProfile {
  lo: number;
  hi: number;
  nBins: number;
  /** Volume per price bin, bottom bin first. */
  bins: number[];
  maxVol: number;
  vpocIdx: number;
  vpoc: number;
  vaLoIdx: number;
  vaHiIdx: number;
  val: number;
  vah: number;
  anchor?: 'session';
}

type ProfileBar = Pick<Candle, 'high' | 'low'> & { volume?: number };

export function volumeProfile(bars: readonly ProfileBar[], nBins = PROFILE_BINS): VolumeProfile | null {
  if (bars.length === 0) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const b of bars) {
    if (b.low < lo) lo = b.low;
    if (b.high > hi) hi = b.high;
  }
  if (!(hi > lo) || !Number.isFinite(hi - lo)) return null;
  const height = (hi - lo) / nBins;
  const bins = new Array<number>(nBins).fill(0);
  for (const b of bars) {
    const v = b.volume ?? 0;
    if (!(v > 0)) continue;
    const from = Math.max(0, Math.floor((b.low - lo) / height));
    const to = Math.min(nBins - 1, Math.floor((b.high - lo) / height));
    if (to < from) continue;
    const share = v / (to - from + 1);
    for (let i = from; i <= to; i++) bins[i] += share;
  }
  return profileOfBins(bins, lo, hi);
}

/** Point of control and value area of ready bins (exported for the bin-level cases). */
export function profileOfBins(bins: number[], lo: number, hi: number): VolumeProfile | null {
  const nBins = bins.length;
  let total = 0;
  let maxVol = 0;
  let vpocIdx = 0;
  for (let i = 0; i < nBins; i++) {
    total += bins[i];
    // Strictly larger: a tie keeps the lower price.
    if (bins[i] > maxVol) {
      maxVol = bins[i];
      vpocIdx = i;
    }
  }
  if (!(total > 0)) return null;
  const height = (hi - lo) / nBins;
  let loIdx = vpocIdx;
  let hiIdx = vpocIdx;
  let acc = bins[vpocIdx];
  const target = total * 0.7;
  while (acc < target && (loIdx > 0 || hiIdx < nBins - 1)) {
    const up = hiIdx < nBins - 1 ? bins[hiIdx + 1] : -1;
    const down = loIdx > 0 ? bins[loIdx - 1] : -1;
    if (up >= down) acc += bins[++hiIdx];
    else acc += bins[--loIdx];
  }
  return {
    lo,
    hi,
    nBins,
    bins,
    maxVol,
    vpocIdx,
    vpoc: lo + (vpocIdx + 0.5) * height,
    vaLoIdx: loIdx,
    vaHiIdx: hiIdx,
    val: lo + loIdx * height,
    vah: lo + (hiIdx + 1) * height,
  };
}

/** The colour of bin `i`: the point of control, the value area, or the rest. */
export function profileColor(p: Pick<VolumeProfile, 'vpocIdx' | 'vaLoIdx' | 'vaHiIdx'>, i: number): string {
  if (i === p.vpocIdx) return 'rgba(255,167,38,0.85)';
  if (i >= p.vaLoIdx && i <= p.vaHiIdx) return 'rgba(58,111,208,0.42)';
  return 'rgba(122,132,150,0.26)';
}
