// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { allotMarks, capResult, drawnCount, MAX_CHART_DRAWN, MAX_DRAWN, OUTPUT_TOO_LARGE } from './caps';
import { instrument, InstrumentCache } from './instrument';
import { buildEnvironment, evaluate, evaluateRun, INTERRUPTED } from './language';
import { barsOf, runPlain } from './testing';

const bars = barsOf([1, 2, 3, 4, 5]);

describe('script results', () => {
  it.each([
    [
      'plot defaults',
      'plot(close)',
      { plots: [{ kind: 'line', data: [1, 2, 3, 4, 5], color: '#42a5f5', width: 1.5 }] },
    ],
    [
      'plotshape over crossover',
      "plotshape(crossover(close, [0, 3, 2, 3, 3]), { text: 'x', position: 'above' })",
      { plots: [{ kind: 'shape', marks: [{ index: 2, text: 'x' }], color: '#f0b429', position: 'above' }] },
    ],
    [
      'booleans draw no marks',
      'plotshape(close.map(c => c > 2))',
      { plots: [{ kind: 'shape', marks: [], color: '#f0b429', position: 'below' }] },
    ],
    ['hline default colour', "hline('5')", { plots: [{ kind: 'hline', value: NaN, color: '#5c6b7a' }] }],
    [
      'hist base',
      'hist([1], { base: 2, color: 3 })',
      { plots: [{ kind: 'hist', data: [1], color: '#42a5f5', base: 2 }] },
    ],
    [
      'box',
      'box(0, 4, 9, 1)',
      { plots: [{ kind: 'box', from: 0, to: 4, top: 9, bottom: 1, color: '#42a5f5', opacity: 0.12 }] },
    ],
    [
      'label defaults above',
      'label(1, 2, null)',
      { plots: [{ kind: 'label', index: 1, y: 2, text: '', color: '#e8eaed', position: 'above' }] },
    ],
    [
      'table rows and corner',
      "table([['a', 1, 'red'], 'b', [null, undefined]], { corner: 'middle' })",
      {
        plots: [
          {
            kind: 'table',
            rows: [
              ['a', '1', 'red'],
              ['b', ''],
              ['', ''],
            ],
            corner: 'top-left',
            color: '#9aa0aa',
          },
        ],
      },
    ],
    ['pane choice, last call decides', "pane('separate'); pane('x')", { separate: false }],
    ['pane new', "pane('new')", { separate: true }],
    ['first name wins', "indicator('  A '); indicator('B')", { name: 'A' }],
    [
      'thrown value keeps earlier records',
      "plot(close); throw 'boom'",
      { error: 'boom', plots: [expect.objectContaining({ kind: 'line' })] },
    ],
    ['unknown name', 'nope()', { error: 'ReferenceError: nope is not defined' }],
    [
      'syntax error with position',
      'plot(',
      { error: expect.stringMatching(/^SyntaxError: Unexpected token \(1:5\)$/) },
    ],
    ['top-level return', 'return 1', { error: expect.stringMatching(/^SyntaxError: 'return' outside of function/) }],
    ['let redeclares an environment name', 'let close = 1', { error: expect.stringMatching(/^SyntaxError/) }],
    ['var may redeclare', 'var close = [9]; plot(close)', { plots: [expect.objectContaining({ data: [9] })] }],
    [
      'delta absent → zeros, cvd zeros',
      'plot(delta); plot(cvd)',
      {
        plots: [expect.objectContaining({ data: [0, 0, 0, 0, 0] }), expect.objectContaining({ data: [0, 0, 0, 0, 0] })],
      },
    ],
  ])('%s', (_n, source, want) => {
    expect(runPlain(source, bars)).toMatchObject({ error: null, separate: false, ...want });
  });

  it('gives nothing and runs nothing over zero bars', () => {
    expect(runPlain('throw 1', [])).toEqual({ plots: [], error: null, separate: false, inputs: [] });
  });

  it('cvd adds finite deltas only', () => {
    const r = runPlain('plot(cvd)', bars, { delta: [1, NaN, 2, Infinity, 3] });
    expect(r.plots[0]).toMatchObject({ data: [1, 1, 3, 3, 6] });
  });

  it('records inputs with their stored values', () => {
    const r = runPlain(
      "plot([input('len', 14, { min: 1, step: 'x' })]); plot([input('on', true)]); input('', 5); plot([input('s', 'a', { options: [1, 2] })])",
      bars,
      { inputs: { len: '20', on: 'false' } },
    );
    expect(r.inputs).toEqual([
      { name: 'len', value: 20, default: 14, type: 'number', min: 1 },
      { name: 'on', value: true, default: true, type: 'boolean' },
      { name: 's', value: 'a', default: 'a', type: 'string', options: ['1', '2'] },
    ]);
    expect(r.plots.map((p) => (p.kind === 'line' ? p.data[0] : null))).toEqual([20, NaN, NaN]);
  });

  it('symbol finds upper-case bars and offers no hl2', () => {
    const nq = barsOf([10, 11, 12, 13, 14]);
    const r = runPlain("var s = symbol('nq'); plot(s.close); plot(symbol('ZZ').close); if (s.hl2) throw 'hl2'", bars, {
      symbols: { NQ: nq },
    });
    expect(r.error).toBeNull();
    expect(r.plots.map((p) => (p.kind === 'line' ? p.data : null))).toEqual([[10, 11, 12, 13, 14], []]);
  });

  it('interrupts a loop past the limit on a tick', () => {
    let t = 0;
    const env = buildEnvironment(bars, {}, () => t);
    const tick = env.values[env.names.indexOf('__tick__')] as () => void;
    t = 2001;
    for (let i = 0; i < 1023; i++) tick();
    expect(() => tick()).toThrow(INTERRUPTED);
  });

  it('an endless loop ends with the interrupted error', () => {
    let t = 0;
    const r = evaluate(
      'while (true) {}',
      bars,
      {},
      {
        compile: (text) => (0, eval)(text) as unknown,
        instrument,
        now: () => (t += 1),
      },
    );
    expect(r.error).toBe(`Error: ${INTERRUPTED}`);
  });
});

describe('one run leaves nothing behind', () => {
  const deps = (now: () => number = () => Date.now()) => ({
    compile: (text: string) => (0, eval)(text) as unknown,
    instrument,
    now,
  });
  const afterJobs = () => new Promise((r) => setTimeout(r, 0));

  it('a property hung on a series function is gone in the next run', () => {
    const src = "sma.c = (sma.c || 0) + 1; indicator('c' + sma.c)";
    expect([runPlain(src, bars).name, runPlain(src, bars).name]).toEqual(['c1', 'c1']);
  });

  it('what the jobs make before the run settles is part of it; nothing after', async () => {
    let later: () => void = () => {};
    const run = evaluateRun(
      "Promise.resolve().then(function () { plot(close); input('n', 1); indicator('late') }); hline(1);" +
        'async function m() { await null; plot(open) } m(); __later__(function () { plot(high) })',
      bars,
      {},
      {
        ...deps(),
        compile: (text: string) =>
          (0, eval)(`(function (__later__) { return ${text} })`)((f: () => void) => (later = f)) as unknown,
      },
    );
    await afterJobs();
    const r = run.settled();
    expect(r.plots.map((p) => p.kind)).toEqual(['hline', 'line', 'line']);
    expect([r.inputs.map((i) => i.name), r.name, r.error]).toEqual([['n'], 'late', null]);
    expect(() => later()).toThrow('the script run is over');
    expect(run.settled()).toBe(r);
  });

  it("a value a job threw and left unhandled is the run error, after the body's own", async () => {
    const ok = evaluateRun('plot(close)', bars, {}, deps());
    expect(ok.settled({ thrown: new RangeError('late') })).toMatchObject({ error: 'RangeError: late' });
    const failed = evaluateRun('plot(close); undefinedFunction()', bars, {}, deps());
    expect(failed.settled({ thrown: new RangeError('late') }).error).toBe(
      'ReferenceError: undefinedFunction is not defined',
    );
  });

  it('a queued job stopped by the loop limit makes the run interrupted', async () => {
    let t = 0;
    const run = evaluateRun(
      'Promise.resolve().then(function () { while (true) {} }).catch(function () {}); plot(close)',
      bars,
      {},
      deps(() => (t += 1)),
    );
    expect(run.result.error).toBeNull();
    await afterJobs();
    expect(run.settled().error).toBe(`Error: ${INTERRUPTED}`);
  });
});

describe('instrumentation', () => {
  it.each([
    ['while block', 'while (a) { b() }', 'while (a) {__tick__(); b() }'],
    ['do-while', 'do x(); while (a)', 'do {__tick__();x();} while (a)'],
    ['for', 'for (;;) x()', 'for (;;) {__tick__();x()}'],
    ['for-in', 'for (k in o) {}', 'for (k in o) {__tick__();}'],
    ['for-of nested', 'for (a of b) while (c) d()', 'for (a of b) {__tick__();while (c) {__tick__();d()}}'],
    ['loop inside a function', 'function f() { for (;;) {} }', 'function f() { for (;;) {__tick__();} }'],
    ['no loop', 'plot(close)', 'plot(close)'],
  ])('%s', (_n, src, want) => expect(instrument(src)).toBe(want));

  it('caches by text and empties past 32 entries', () => {
    const c = new InstrumentCache();
    for (let i = 0; i < 33; i++) c.get(`x${i}()`);
    expect(c.size).toBe(33);
    c.get('y()');
    expect(c.size).toBe(1);
  });
});

describe('output caps', () => {
  it.each([
    ['all within', [500, 500, 999], [true, true, true]],
    ['thirty at 1,999: the first draws', Array(30).fill(1999), [true, ...Array(29).fill(false)]],
    ['a later small one still fits', [1500, 1000, 400], [true, false, true]],
    ['not yet answered counts nothing for now', [undefined, 1999, 1], [true, true, true]],
    ['answered, it takes its place in list order', [1500, 1999, 1], [true, false, true]],
  ])('the chart draws its scripts in list order within its bound: %s', (_n, counts, want) => {
    expect(MAX_CHART_DRAWN).toBe(2000);
    expect(allotMarks(counts as Array<number | undefined>)).toEqual(want);
  });

  it('takes a result of exactly the chart-object bound', () => {
    const label = { kind: 'label' as const, index: 0, y: 1, text: 'x', color: '#fff', position: 'above' as const };
    const box = { kind: 'box' as const, from: 0, to: 1, top: 2, bottom: 1, color: '#fff', opacity: 0.1 };
    const marks = Array.from({ length: MAX_DRAWN - 2 }, () => ({ index: 0, text: '' }));
    const shape = { kind: 'shape' as const, marks, color: '#fff', position: 'below' as const };
    const r = capResult({ error: null, separate: false, inputs: [], plots: [shape, label, box] }, MAX_DRAWN);
    expect(r.error).toBeNull();
    const table = { kind: 'table' as const, rows: [['a', 'b']], corner: 'top-left', color: '#fff' };
    expect(drawnCount([table, label, { kind: 'hline', value: 1, color: '#fff' }])).toBe(13);
  });

  const line = (n: number) => ({ kind: 'line' as const, data: new Array<number>(n).fill(1), color: '#fff', width: 1 });
  const base = { error: null, separate: false, inputs: [] };
  it('cuts series to nbars', () => {
    const r = capResult({ ...base, plots: [line(100)] }, 5);
    expect(r.plots[0]).toMatchObject({ data: [1, 1, 1, 1, 1] });
  });
  it.each([
    ['65 records', { plots: Array.from({ length: 65 }, () => line(1)) }],
    [
      '201 inputs',
      { inputs: Array.from({ length: 201 }, () => ({ name: 'a', value: 1, default: 1, type: 'number' as const })) },
    ],
    [
      '51 table rows',
      {
        plots: [
          {
            kind: 'table' as const,
            rows: Array.from({ length: 51 }, () => ['a', 'b']),
            corner: 'top-left',
            color: '#fff',
          },
        ],
      },
    ],
    [
      'long label',
      {
        plots: [
          { kind: 'label' as const, index: 0, y: 0, text: 'x'.repeat(201), color: '#fff', position: 'above' as const },
        ],
      },
    ],
    [
      'more marks than bars',
      {
        plots: [
          {
            kind: 'shape' as const,
            marks: Array.from({ length: 6 }, (_, index) => ({ index, text: '' })),
            color: '#fff',
            position: 'below' as const,
          },
        ],
      },
    ],
    [
      'more chart objects in total than allowed',
      {
        plots: Array.from({ length: 5 }, () => ({
          kind: 'shape' as const,
          marks: Array.from({ length: MAX_DRAWN / 5 }, (_, index) => ({ index: index % 5, text: '' })),
          color: '#fff',
          position: 'below' as const,
        })).concat([
          { kind: 'shape' as const, marks: [{ index: 0, text: '' }], color: '#fff', position: 'below' as const },
        ]),
      },
    ],
    [
      'table rows counted as ten chart objects each',
      {
        plots: [
          ...Array.from({ length: 4 }, () => ({
            kind: 'table' as const,
            rows: Array.from({ length: 50 }, () => ['a', 'b']),
            corner: 'top-left',
            color: '#fff',
          })),
          // 4 × 501 = 2004
        ],
      },
    ],
  ])('%s is refused whole', (_n, over) => {
    expect(capResult({ ...base, plots: [], ...over }, 5)).toEqual({
      plots: [],
      error: OUTPUT_TOO_LARGE,
      separate: false,
      inputs: [],
    });
  });
});
