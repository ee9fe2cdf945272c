// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { IndicatorEntry } from '../indicators/entries';
import { legendColor, legendName } from './Legend';

const builtin = (params?: number[], color?: string): IndicatorEntry => ({
  id: 'ind_1',
  name: 'EMA',
  kind: 'builtin',
  source: '',
  visible: true,
  slot: 0,
  builtin: { native: 'EMA', overlay: true, params, color },
});
const script: IndicatorEntry = { id: 'ind_2', name: 'Ribbon', source: 'plot(close);', visible: true, slot: 1 };

describe('legend rows', () => {
  it.each([
    ['periods behind the name', builtin([9, 21]), 'EMA 9,21'],
    ['no periods', builtin(), 'EMA'],
    ['empty periods', builtin([]), 'EMA'],
    ['a script', script, 'Ribbon'],
  ])('%s', (_n, e, name) => expect(legendName(e)).toBe(name));

  it.each([
    ['the built-in colour', builtin(undefined, '#ff0000'), {}, '#ff0000'],
    ['a built-in without one', builtin(), { ind_1: '#123456' }, '#6b7280'],
    ['the first line of the last run', script, { ind_2: '#26a69a' }, '#26a69a'],
    ['a script not run yet', script, {}, '#6b7280'],
  ])('dot: %s', (_n, e, colors, want) => expect(legendColor(e, colors)).toBe(want));
});
