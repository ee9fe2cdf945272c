// Render cost of the grid: React's Profiler counts which cells commit. A focus change may
// redraw the two cells whose focus flag changed; a price tick redraws none.
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findInstrument, type Instrument } from '../../market/instruments';
import { lastPrices } from '../../market/lastPrice';
import type { GridState } from './grid';

// Each cell's view sits under a Profiler named after its symbol; every commit of a cell's
// subtree is recorded.
const renders: string[] = [];
vi.mock('../../chart/ChartView', async () => {
  const { Profiler } = await import('react');
  return {
    default: (p: { instrument: Instrument }) => (
      <Profiler id={p.instrument.symbol} onRender={(id) => renders.push(id)}>
        <div className="cv" data-symbol={p.instrument.symbol} />
      </Profiler>
    ),
  };
});
vi.mock('../../market/marketData', () => ({
  chartData: (inst: Instrument) => ({
    instrument: inst,
    loadBook: () => Promise.resolve({ last: 1, bids: [], asks: [] }),
    lastPrice: () => undefined,
    dispose() {},
  }),
}));

const { default: ChartGrid } = await import('./ChartGrid');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const inst = (s: string) => findInstrument(s) as Instrument;
const four: GridState = {
  layout: '4',
  cells: [inst('ES'), inst('NQ'), inst('CL'), inst('GC')],
  focused: 0,
  groups: [0, 0, null, null],
  slots: [0, 1, 2, 3],
};

let root: Root;
let host: HTMLDivElement;
let update: (op: (s: GridState) => GridState) => void;

// The shell hands over the same lists until they change.
const NO_EVENTS: never[] = [];
const WATCHED = new Set(['ES']);
const noop = () => {};

function Harness() {
  const [grid, setGrid] = useState(four);
  update = (op) => setGrid((s) => op(s));
  return (
    <ChartGrid
      grid={grid}
      update={update}
      events={NO_EVENTS}
      qty={1}
      forecastOn={false}
      setForecastOn={noop}
      dataEpoch={0}
      watched={WATCHED}
      toggleWatch={noop}
      onBook={noop}
    />
  );
}

beforeEach(async () => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<Harness />));
  renders.length = 0;
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('grid render cost', () => {
  it('draws four cells in a 2 × 2 grid with the link buttons', () => {
    expect(host.querySelectorAll('.grid-cell')).toHaveLength(4);
    expect(host.querySelector('.grid-cell.focused')?.getAttribute('data-cell')).toBe('0');
    expect(Array.from(host.querySelectorAll('.cell-group')).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Link group 1',
      'Link group 1',
      'Assign link group',
      'Assign link group',
    ]);
    expect(host.querySelectorAll('.grid-divider-col')).toHaveLength(1);
    expect(host.querySelectorAll('.grid-divider-row')).toHaveLength(1);
  });

  it('a focus change re-renders at most the two cells whose focus changed; a price tick none', async () => {
    await act(async () => update((s) => ({ ...s, focused: 2 })));
    expect(new Set(renders)).toEqual(new Set(['ES', 'CL']));
    renders.length = 0;
    await act(async () => {
      // Told after the grid's own listeners, which subscribed first.
      const told = new Promise<void>((done) => {
        const off = lastPrices.subscribe(() => {
          off();
          done();
        });
      });
      lastPrices.set('ES.v.0', 5000);
      lastPrices.set('ES.v.0', 5001);
      await told;
    });
    expect(renders).toEqual([]);
  });

  it('a linked symbol change re-renders only the linked cells', async () => {
    const { setSymbol } = await import('./grid');
    await act(async () => update((s) => setSymbol(s, inst('ZN'))));
    expect(new Set(renders)).toEqual(new Set(['ZN']));
    expect(Array.from(host.querySelectorAll('.cv')).map((e) => e.getAttribute('data-symbol'))).toEqual([
      'ZN',
      'ZN',
      'CL',
      'GC',
    ]);
  });

  it('pressing a link button cycles that cell’s group and focuses it', async () => {
    const btn = host.querySelectorAll<HTMLButtonElement>('.cell-group')[3];
    await act(async () => {
      btn.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
      btn.click();
    });
    expect(host.querySelector('.grid-cell.focused')?.getAttribute('data-cell')).toBe('3');
    expect(host.querySelectorAll<HTMLButtonElement>('.cell-group')[3].getAttribute('aria-label')).toBe('Link group 1');
  });
});
