import { beforeEach, describe, expect, it } from 'vitest';
import { chimePeak, playAlertChime, resetChimeForTests, type ChimeAudio } from './chime';

function fakeAudio(state = 'running') {
  const log: string[] = [];
  let resumed = 0;
  const ctx: ChimeAudio = {
    currentTime: 10,
    state,
    destination: 'out',
    resume: () => {
      resumed++;
      return Promise.resolve();
    },
    createOscillator: () => {
      const o = {
        type: '',
        frequency: { value: 0 },
        connect: () => undefined,
        start: (t: number) => log.push(`start ${o.frequency.value} ${t.toFixed(2)}`),
        stop: (t: number) => log.push(`stop ${o.frequency.value} ${t.toFixed(2)}`),
      };
      return o;
    },
    createGain: () => ({
      gain: {
        setValueAtTime: (v: number, t: number) => log.push(`set ${v} ${t.toFixed(2)}`),
        exponentialRampToValueAtTime: (v: number, t: number) => log.push(`ramp ${v} ${t.toFixed(2)}`),
      },
      connect: () => undefined,
    }),
  };
  return { ctx, log, resumed: () => resumed };
}

beforeEach(() => resetChimeForTests());

describe('alert chime', () => {
  it('plays 880 Hz then 660 Hz 0.14 s later with the enveloped peak', () => {
    const a = fakeAudio();
    playAlertChime({ alertSound: true, alertVolume: 0.5 }, () => a.ctx);
    expect(a.log).toEqual([
      'set 0.0001 10.00',
      'ramp 0.5 10.02',
      'ramp 0.0001 10.40',
      'start 880 10.00',
      'stop 880 10.42',
      'set 0.0001 10.14',
      'ramp 0.5 10.16',
      'ramp 0.0001 10.54',
      'start 660 10.14',
      'stop 660 10.56',
    ]);
  });

  it('is silent when switched off, reuses one context and resumes a suspended one', () => {
    let made = 0;
    const a = fakeAudio('suspended');
    const make = () => {
      made++;
      return a.ctx;
    };
    playAlertChime({ alertSound: false, alertVolume: 1 }, make);
    expect(made).toBe(0);
    playAlertChime({ alertSound: true, alertVolume: 1 }, make);
    playAlertChime({ alertSound: true, alertVolume: 1 }, make);
    expect(made).toBe(1);
    expect(a.resumed()).toBe(2);
  });

  it('never throws without audio', () => {
    expect(() => playAlertChime({ alertSound: true, alertVolume: 1 }, () => null)).not.toThrow();
    resetChimeForTests();
    expect(() =>
      playAlertChime({ alertSound: true, alertVolume: 1 }, () => {
        throw new Error('no device');
      }),
    ).not.toThrow();
  });

  it.each([
    [0.22, 0.22],
    [0, 0.0001],
    [5, 1],
    [Number.NaN, 1],
  ])('volume %s gives peak %s', (v, want) => {
    expect(chimePeak(v)).toBe(want);
  });
});
