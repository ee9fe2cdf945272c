// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BROKERS, brokerName, searchBrokers } from './list';

describe('broker list', () => {
  it('holds the 17 brokers in order, six live', () => {
    expect(BROKERS).toHaveLength(17);
    expect(BROKERS[0]).toMatchObject({ id: 'paper', featured: true });
    expect(BROKERS.filter((b) => b.status === 'live').map((b) => b.id)).toEqual([
      'paper',
      'rithmic',
      'tastytrade',
      'alpaca',
      'coinbase',
      'kraken',
    ]);
  });
  it.each([
    ['kraken', 'Kraken'],
    ['ibkr', 'Interactive Brokers'],
    ['mystery', 'mystery'],
  ])('brokerName(%s) → %s', (id, name) => expect(brokerName(id)).toBe(name));
  it.each([
    [
      'FUTURES',
      ['rithmic', 'tradovate', 'amp', 'ibkr', 'ninjatrader', 'tradestation', 'optimus', 'ironbeam', 'tastytrade'],
    ],
    ['   ', BROKERS.map((b) => b.id)],
    ['', BROKERS.map((b) => b.id)],
    ['crypto', ['alpaca', 'coinbase', 'kraken']],
    ['zzz', []],
  ])('search %j', (q, ids) => expect(searchBrokers(q).map((b) => b.id)).toEqual(ids));
});
