// Drawing the built-in entries on a chart: the library's studies by native name (on the
// price pane or on the slot's own pane) and the program's two volume profiles as locked
// `volumeProfile` overlays. Library failures are swallowed: the entry stays listed undrawn.
import type { Chart, KLineData } from 'klinecharts';
import { bucketStart, type TradingDayRule } from '../timeframes';
import type { BuiltinSpec } from './entries';
import { volumeProfile, type VolumeProfile } from './profile';

import { CANDLE_PANE } from '../useHandOver';
export const builtinPane = (slot: number): string => `lodeBuiltinPane${slot}`;
export const builtinId = (slot: number): string => `lodeBuiltin${slot}`;
export const rangeGroup = (slot: number): string => `volumeProfile_${slot}`;
export const sessionGroup = (slot: number): string => `sessionVolumeProfile_${slot}`;
const SCRIPT_GROUPS = ['lodeMarks', 'lodeHlines', 'lodeBox', 'lodeLabel', 'lodeTable'];

export const isProfile = (native: string): boolean => native === 'VRVP' || native === 'SVP';

/** Line styles for a colour or width set by the user: all six lines take them. */
function lineStyles(chart: Chart, spec: BuiltinSpec): Record<string, unknown> | undefined {
  if (!spec.color && !spec.lineWidth) return undefined;
  const defaults = chart.getStyles().indicator.lines;
  const lines = Array.from({ length: 6 }, (_, i) => {
    const d = defaults[i % defaults.length];
    return { ...d, color: spec.color ?? d.color, size: spec.lineWidth ?? d.size };
  });
  return { lines };
}

/** Creates the library study of a built-in entry on `slot`; false when the library refused it. */
export function drawStudy(chart: Chart, slot: number, name: string, spec: BuiltinSpec): boolean {
  try {
    const styles = lineStyles(chart, spec);
    const id = chart.createIndicator(
      {
        id: builtinId(slot),
        name: spec.native,
        shortName: name,
        paneId: spec.overlay ? CANDLE_PANE : builtinPane(slot),
        ...(spec.params && spec.params.length > 0 ? { calcParams: [...spec.params] } : {}),
        ...(styles ? { styles } : {}),
      },
      true,
    );
    return id !== null;
  } catch {
    return false;
  }
}

/** Removes whatever the slot holds: its study, its own pane, its profiles and script drawings. */
export function clearSlot(chart: Chart, slot: number): void {
  const tries: Array<() => unknown> = [
    () => chart.removeIndicator({ id: builtinId(slot) }),
    () => chart.removeIndicator({ paneId: builtinPane(slot) }),
    () => chart.removeIndicator({ name: `lodeCustom${slot}` }),
    () => chart.removeIndicator({ name: `lodeOsc${slot}` }),
    () => chart.removeOverlay({ groupId: rangeGroup(slot) }),
    () => chart.removeOverlay({ groupId: sessionGroup(slot) }),
    ...SCRIPT_GROUPS.map((g) => () => chart.removeOverlay({ groupId: `${g}${slot}` })),
  ];
  for (const t of tries) {
    try {
      t();
    } catch {
      // already gone
    }
  }
}

// ---- profiles --------------------------------------------------------------------------

/** The bars inside the chart's visible range. */
export function visibleBars(chart: Chart): KLineData[] {
  const list = chart.getDataList();
  const r = chart.getVisibleRange();
  const from = Math.max(0, Math.floor(r.from));
  const to = Math.min(list.length, Math.ceil(r.to));
  return to > from ? list.slice(from, to) : [];
}

const withVolume = (b: KLineData) => ({ high: b.high, low: b.low, volume: b.volume ?? 0 });

export interface SessionProfile {
  from: number;
  to: number;
  profile: VolumeProfile;
}

/**
 * One profile per trading day: bars grouped by the day bucket of the chart's own daily
 * bars (the futures day opening 17:00 Chicago; the UTC date elsewhere).
 */
export function sessionProfiles(bars: readonly KLineData[], rule: TradingDayRule | null): SessionProfile[] {
  const out: SessionProfile[] = [];
  let i = 0;
  while (i < bars.length) {
    const day = bucketStart(bars[i].timestamp / 1000, 86_400, rule);
    let j = i + 1;
    while (j < bars.length && bucketStart(bars[j].timestamp / 1000, 86_400, rule) === day) j++;
    const group = bars.slice(i, j);
    const profile = volumeProfile(group.map(withVolume));
    if (profile)
      out.push({
        from: group[0].timestamp,
        to: group[group.length - 1].timestamp,
        profile: { ...profile, anchor: 'session' },
      });
    i = j;
  }
  return out;
}

/** Redraws the profile of a VRVP or SVP slot over the visible bars. */
export function drawProfile(chart: Chart, slot: number, native: string, rule: TradingDayRule | null): void {
  try {
    const bars = visibleBars(chart);
    if (native === 'VRVP') {
      chart.removeOverlay({ groupId: rangeGroup(slot) });
      const p = volumeProfile(bars.map(withVolume));
      if (!p) return;
      const t = bars[bars.length - 1].timestamp;
      chart.createOverlay({
        name: 'volumeProfile',
        groupId: rangeGroup(slot),
        lock: true,
        points: [
          { timestamp: t, value: p.hi },
          { timestamp: t, value: p.lo },
        ],
        extendData: { profile: p },
      });
    } else {
      chart.removeOverlay({ groupId: sessionGroup(slot) });
      for (const s of sessionProfiles(bars, rule)) {
        chart.createOverlay({
          name: 'volumeProfile',
          groupId: sessionGroup(slot),
          lock: true,
          points: [
            { timestamp: s.from, value: s.profile.hi },
            { timestamp: s.to, value: s.profile.lo },
          ],
          extendData: { profile: s.profile, anchor: 'session' },
        });
      }
    }
  } catch {
    // drawn again on the next change
  }
}
