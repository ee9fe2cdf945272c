import { describe, expect, it, vi } from 'vitest';
import { findInstrument } from '../market/instruments';
import { PaperAccounts } from '../trading/paper';
import {
  MIGRATED_KEY,
  createEpoch,
  markFromRegistry,
  onBrokerChange,
  paperSymbols,
  runBrokerMigration,
  unshownInstruments,
} from './dataWiring';

describe('broker changes', () => {
  it('restart the live subscriptions and raise the data epoch each time', () => {
    const epoch = createEpoch();
    const seen: number[] = [];
    epoch.subscribe((v) => seen.push(v));
    const restartLive = vi.fn();
    onBrokerChange({ restartLive, bumpEpoch: epoch.bump });
    onBrokerChange({ restartLive, bumpEpoch: epoch.bump });
    expect(restartLive).toHaveBeenCalledTimes(2);
    expect(seen).toEqual([1, 2]);
  });
});

describe('one-time broker choice', () => {
  it.each([
    { name: 'connected: alpaca once', marker: null, check: () => Promise.resolve(true), broker: 'alpaca', after: '1' },
    { name: 'not connected: marker only', marker: null, check: () => Promise.resolve(false), broker: null, after: '1' },
    {
      name: 'a failed check leaves the marker unset',
      marker: null,
      check: () => Promise.reject(new Error('down')),
      broker: null,
      after: null,
    },
    {
      name: 'already chosen: no check at all',
      marker: '1',
      check: () => Promise.resolve(true),
      broker: null,
      after: '1',
    },
  ])('$name', async ({ marker, check, broker, after }) => {
    const data = new Map<string, string>();
    if (marker !== null) data.set(MIGRATED_KEY, marker);
    let chosen: string | null = null;
    await runBrokerMigration({
      read: (k) => data.get(k) ?? null,
      write: (k, v) => void data.set(k, v),
      check,
      setBroker: (b) => (chosen = b),
    });
    expect(chosen).toBe(broker);
    expect(data.get(MIGRATED_KEY) ?? null).toBe(after);
  });
});

describe('paper orders on symbols no chart shows', () => {
  it('a pending buy limit on an unshown ES fills from the registry price', () => {
    const paper = new PaperAccounts({ storage: null });
    paper.mark('ES', 5001);
    const id = paper.placeOrder('ES', 'buy', 1, 5000, 'limit');
    expect(id).not.toBe('');
    expect(paperSymbols(paper)).toEqual(['ES']);
    const unshown = unshownInstruments(paperSymbols(paper), new Set(['NQ']), findInstrument);
    expect(unshown.map((i) => i.dbSymbol)).toEqual(['ES.v.0']);
    const registry = new Map([['ES.v.0', 4999.75]]);
    expect(
      markFromRegistry(
        unshown,
        (k) => registry.get(k),
        (s, p) => paper.mark(s, p),
      ),
    ).toBe(1);
    expect(paper.active().position('ES').qty).toBe(1);
    expect(paper.pending).toHaveLength(0);
  });

  it('walks every account but replay, and skips shown symbols', () => {
    const paper = new PaperAccounts({ storage: null });
    const second = paper.add({ name: 'B', rules: { startBalance: 50_000 } });
    paper.trade('NQ', 'buy', 1, 20_000);
    paper.setActive(second);
    paper.mark('CL', 70);
    paper.placeOrder('CL', 'sell', 1, 75, 'limit');
    expect(paperSymbols(paper)).toEqual(['CL', 'NQ']);
    expect(unshownInstruments(['CL', 'NQ', 'NOPE.X'], new Set(['CL']), findInstrument).map((i) => i.symbol)).toEqual([
      'NQ',
    ]);
    expect(
      markFromRegistry(
        [findInstrument('NQ')!],
        () => undefined,
        () => {},
      ),
    ).toBe(0);
  });
});
