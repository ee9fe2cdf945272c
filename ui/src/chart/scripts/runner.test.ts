import { describe, expect, it } from 'vitest';
import { BOOT_MS, KILL_MS, ScriptRunner, TIMED_OUT, WORKER_UNAVAILABLE, type WorkerLike } from './runner';
import type { ScriptRequest } from './types';
import { barsOf } from './testing';

class FakeWorker implements WorkerLike {
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  posted: ScriptRequest[] = [];
  terminated = false;
  private saidReady = false;
  /** Says it is ready as the first run reaches it, unless told to start slowly. */
  constructor(private slow = false) {}
  postMessage(m: unknown) {
    if (!this.slow) this.ready();
    this.posted.push(m as ScriptRequest);
  }
  ready() {
    if (this.saidReady) return;
    this.saidReady = true;
    this.onmessage?.({ data: { ready: true } } as MessageEvent);
  }
  terminate() {
    this.terminated = true;
  }
  reply(id: number, error: string | null = null, fatal = false) {
    this.onmessage?.({
      data: { id, result: { plots: [], error, separate: false, inputs: [] }, fatal },
    } as MessageEvent);
  }
  fail() {
    this.onerror?.(new Event('error'));
  }
}

function setup(create: 'ok' | 'slow' | 'throws' | 'none' = 'ok', lanes = 1) {
  const workers: FakeWorker[] = [];
  const timers = new Map<number, () => void>();
  const delays = new Map<number, number>();
  let next = 0;
  const runner = new ScriptRunner({
    createWorker:
      create === 'none'
        ? null
        : () => {
            if (create === 'throws') throw new Error('no worker');
            const w = new FakeWorker(create === 'slow');
            workers.push(w);
            return w;
          },
    setTimer: (fn, ms) => {
      timers.set(++next, fn);
      delays.set(next, ms);
      return next;
    },
    clearTimer: (h) => timers.delete(h as number),
    lanes,
  });
  const fire = (h: number) => {
    const f = timers.get(h);
    timers.delete(h);
    f?.();
  };
  return { runner, workers, timers, delays, fire };
}

const bars = barsOf([1, 2]);
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('script runner', () => {
  it('holds one run in the worker at a time and ignores other ids', async () => {
    const { runner, workers, timers } = setup();
    const a = runner.run('a', bars);
    const b = runner.run('b', bars);
    expect(workers).toHaveLength(1);
    // The second waits: its 5 s must not count the first one's work.
    expect(workers[0].posted.map((p) => [p.id, p.source])).toEqual([[1, 'a']]);
    expect(timers.size).toBe(1);
    workers[0].reply(99);
    workers[0].reply(2, 'early');
    workers[0].reply(1, 'one');
    expect((await a).error).toBe('one');
    expect(workers[0].posted.map((p) => p.source)).toEqual(['a', 'b']);
    workers[0].reply(2, 'two');
    expect((await b).error).toBe('two');
    expect(timers.size).toBe(0);
  });

  it("counts a run's 5 s from its worker's ready, and replaces a worker that never gets ready without blaming the run", async () => {
    const slow = setup('slow');
    const a = slow.runner.run('a', bars);
    expect([...slow.timers.keys()].map((h) => slow.delays.get(h))).toEqual([BOOT_MS]);
    slow.workers[0].ready();
    expect([...slow.timers.keys()].map((h) => slow.delays.get(h))).toEqual([KILL_MS]);
    slow.workers[0].reply(1, 'a');
    expect((await a).error).toBe('a');
    expect(slow.timers.size).toBe(0);

    const stuck = setup('slow');
    const b = stuck.runner.run('b', bars);
    stuck.fire(1);
    expect(stuck.workers[0].terminated).toBe(true);
    expect(stuck.workers[1].posted.map((p) => p.source)).toEqual(['b']);
    expect(stuck.runner.kills).toBe(0);
    stuck.workers[1].ready();
    stuck.workers[1].reply(1);
    expect((await b).error).toBeNull();
  });

  it('kills the run that does not answer, blames it alone, and runs the next on a fresh worker', async () => {
    const { runner, workers, fire, timers } = setup();
    const stuck = runner.run('stuck', bars);
    const other = runner.run('other', bars);
    fire(1);
    expect((await stuck).error).toBe(TIMED_OUT);
    expect(workers[0].terminated).toBe(true);
    expect(workers).toHaveLength(2);
    expect(workers[0].posted.map((p) => p.source)).toEqual(['stuck']);
    expect(workers[1].posted.map((p) => p.source)).toEqual(['other']);
    expect(timers.size).toBe(1); // its own fresh timer, started when it was posted
    workers[0].reply(2, 'stale'); // the killed worker is no longer heard
    workers[1].reply(2, null);
    expect((await other).error).toBeNull();
    const next = runner.run('next', bars);
    expect(workers[1].posted.at(-1)?.source).toBe('next');
    workers[1].reply(3);
    expect((await next).error).toBeNull();
  });

  it('with lanes, a run stuck until its kill holds up no other; a killed source goes last next time', async () => {
    const { runner, workers, fire } = setup('ok', 2);
    const stuck = runner.run('stuck', bars);
    const a = runner.run('a', bars);
    const b = runner.run('b', bars);
    expect(workers.map((w) => w.posted.map((p) => p.source))).toEqual([['stuck'], ['a']]);
    workers[1].reply(2, 'A');
    expect((await a).error).toBe('A');
    expect(workers[1].posted.at(-1)?.source).toBe('b');
    workers[1].reply(3, 'B');
    expect((await b).error).toBe('B');
    fire(1);
    expect((await stuck).error).toBe(TIMED_OUT);

    // The next batch: the source killed before waits behind the others.
    const [again, c, d] = runner.runAll(
      ['stuck', 'c', 'd'].map((source) => ({ source, options: {} })),
      bars,
    );
    expect(workers[2].posted.map((p) => p.source)).toEqual(['c']);
    expect(workers[1].posted.at(-1)?.source).toBe('d');
    workers[1].reply(workers[1].posted.at(-1)!.id);
    expect(workers[1].posted.at(-1)?.source).toBe('stuck');
    workers[2].reply(workers[2].posted[0].id);
    workers[1].reply(workers[1].posted.at(-1)!.id, 'again');
    expect((await Promise.all([again, c, d])).map((r) => r.error)).toEqual(['again', null, null]);
  });

  it('a run marked as stalled before (a reload ago) waits behind the others from the first batch', async () => {
    const { runner, workers } = setup('ok', 1);
    const [stalled, a] = runner.runAll(
      [
        { source: 'stuck', options: {}, stalled: true },
        { source: 'a', options: {} },
      ],
      bars,
    );
    expect(workers[0].posted.map((p) => p.source)).toEqual(['a']);
    workers[0].reply(workers[0].posted[0].id);
    expect(workers[0].posted.map((p) => p.source)).toEqual(['a', 'stuck']);
    workers[0].reply(workers[0].posted[1].id, 'late');
    expect((await Promise.all([stalled, a])).map((r) => r.error)).toEqual(['late', null]);
  });

  it('three failures in a row leave every run unavailable, nothing evaluated', async () => {
    const { runner, workers } = setup();
    const pending = runner.run('x', bars);
    workers[0].fail();
    workers[1].fail();
    workers[2].reply(1, 'Script sandbox unavailable', true);
    expect((await pending).error).toBe('Script sandbox unavailable');
    expect(runner.unavailable).toBe(true);
    expect((await runner.run('y', bars)).error).toBe(WORKER_UNAVAILABLE);
    expect(workers).toHaveLength(3);
  });

  it('a reply clears the failure count', async () => {
    const { runner, workers } = setup();
    const p = runner.run('x', bars);
    workers[0].fail();
    workers[1].fail();
    workers[2].reply(1);
    await p;
    const q = runner.run('y', bars);
    workers[2].fail();
    await flush();
    expect(runner.unavailable).toBe(false);
    workers[3].reply(2);
    expect((await q).error).toBeNull();
  });

  it.each([
    ['no worker support', 'none' as const],
    ['worker creation throws', 'throws' as const],
  ])('%s answers unavailable', async (_n, mode) => {
    const { runner } = setup(mode);
    expect(await runner.run('plot(close)', bars)).toEqual({
      plots: [],
      error: WORKER_UNAVAILABLE,
      separate: false,
      inputs: [],
    });
  });
});
