export interface HostileCase {
  name: string;
  source: string;
  /** Source of a function (result, ms, nbars) => string | null, evaluated where the case runs. */
  check: string;
}
export const HOSTILE_CASES: readonly HostileCase[];
export function hostileBars(): Array<{
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}>;
/** A page expression running every case through window.__lodeScripts; one "ok"/"FAIL" line per case. */
export function hostileRunnerSource(): string;
