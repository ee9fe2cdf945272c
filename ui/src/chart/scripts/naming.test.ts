// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DeclaredNames } from './naming';

describe('names declared by scripts', () => {
  it('rename an entry once per source: the first declared name, later ones ignored', () => {
    const n = new DeclaredNames();
    const e = { id: 'ind_1', name: 'Custom', source: "indicator('n' + Math.random())" };
    // [entry name now, declared, expected rename]
    const steps: Array<[string, string | undefined, string | null]> = [
      ['Custom', undefined, null],
      ['Custom', 'n0.1', 'n0.1'],
      ['n0.1', 'n0.2', null],
      ['n0.1', 'n0.3', null],
      ['Mine', 'n0.4', null], // renamed by the user meanwhile: kept
    ];
    expect(steps.map(([name, declared]) => n.renameTo({ ...e, name }, declared))).toEqual(steps.map((s) => s[2]));
    // An edited source may name the entry once more.
    expect(n.renameTo({ ...e, name: 'Mine', source: "indicator('B')" }, 'B')).toBe('B');
    expect(n.renameTo({ ...e, name: 'B', source: "indicator('B')" }, 'C')).toBeNull();
  });

  it('a first name equal to the entry name uses up the rename', () => {
    const n = new DeclaredNames();
    const e = { id: 'ind_2', name: 'RSI', source: 'x' };
    expect([n.renameTo(e, 'RSI'), n.renameTo(e, 'Other')]).toEqual([null, null]);
  });
});
