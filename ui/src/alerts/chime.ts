// The price-alert chime: two short sine tones (880 Hz, then 660 Hz 0.14 s later) at the
// user's alert volume. Silent when the sound setting is off or no audio output exists;
// never throws.
import { currentSettings } from '../settings/store';

/** The part of the Web Audio API the chime uses. */
export interface ChimeAudio {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<unknown> | void;
  createOscillator(): {
    type: string;
    frequency: { value: number };
    connect(node: unknown): unknown;
    start(when: number): void;
    stop(when: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(v: number, t: number): unknown;
      exponentialRampToValueAtTime(v: number, t: number): unknown;
    };
    connect(node: unknown): unknown;
  };
}

export interface ChimeSettings {
  alertSound: boolean;
  alertVolume: number;
}

const TONES: ReadonlyArray<{ freq: number; offset: number }> = [
  { freq: 880, offset: 0 },
  { freq: 660, offset: 0.14 },
];

let shared: ChimeAudio | null = null;

function defaultAudio(): ChimeAudio | null {
  const w = globalThis as unknown as { AudioContext?: new () => ChimeAudio; webkitAudioContext?: new () => ChimeAudio };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

/** Peak level of the tones: the volume clamped to 0.0001 … 1 (1 when it is not a number). */
export function chimePeak(volume: unknown): number {
  const v = typeof volume === 'number' && Number.isFinite(volume) ? volume : 1;
  return Math.min(1, Math.max(0.0001, v));
}

/**
 * Plays the chime. The audio context is made at first use (by `makeAudio`) and reused;
 * a suspended one is resumed.
 */
export function playAlertChime(
  settings: ChimeSettings = currentSettings(),
  makeAudio: () => ChimeAudio | null = defaultAudio,
): void {
  try {
    if (!settings.alertSound) return;
    if (!shared) shared = makeAudio();
    const ctx = shared;
    if (!ctx) return;
    if (ctx.state === 'suspended') {
      const r = ctx.resume();
      if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => {});
    }
    const peak = chimePeak(settings.alertVolume);
    const now = ctx.currentTime;
    for (const t of TONES) {
      const start = now + t.offset;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = t.freq;
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(peak, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.4);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + 0.42);
    }
  } catch {
    // no audio output, or it refused: the alert still shows
  }
}

/** Forgets the shared audio context; for tests. */
export function resetChimeForTests(): void {
  shared = null;
}
