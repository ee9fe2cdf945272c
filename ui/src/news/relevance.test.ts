// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  dropUnusableTags,
  instrumentClass,
  isRelevantEvent,
  isUsableTag,
  relevanceTags,
  symbolRoot,
} from './relevance';
import type { MarketEvent } from './types';

const ev = (p: Partial<MarketEvent>): MarketEvent => ({
  id: 'x',
  time: 0,
  quality: 'minute',
  title: 't',
  category: 'markets',
  source: 'wire',
  ...p,
});

describe('tag shape', () => {
  it.each([
    ['6E', true],
    ['BRK.B', true],
    ['NVDA', true],
    ['oil-supply', true],
    ['geo:cn', true],
    ['Semiconductors', false],
    ['brk.b', false],
    ['S&P', false],
    ['6e', false],
    ['123', false],
    ['geo:CN', false],
    ['crude oil', false],
    ['a'.repeat(33), false],
    ['a'.repeat(32), true],
    ['', false],
    [42, false],
    [null, false],
  ])('%j usable: %s', (tag, usable) => {
    expect(isUsableTag(tag)).toBe(usable);
  });

  it('drops unusable tags, keeping untouched events as the same object', () => {
    const a = ev({ tags: ['macro'] });
    const b = ev({ tags: ['NVDA', 'Semiconductors'] });
    const c = ev({ tags: ['Semiconductors', 'S&P'] });
    const d = ev({});
    const { events, dropped } = dropUnusableTags([a, b, c, d]);
    expect(events[0]).toBe(a);
    expect(events[3]).toBe(d);
    expect(events[1]).not.toBe(b);
    expect(events[1].tags).toEqual(['NVDA']);
    expect(events[2].tags).toEqual([]);
    expect(b.tags).toEqual(['NVDA', 'Semiconductors']);
    expect(dropped).toEqual(['Semiconductors', 'S&P']);
  });
});

describe('instrument class and relevance tags', () => {
  it.each([
    ['ES.v.0', 'indices', 'ES'],
    ['kraken:PF_XBTUSD', 'crypto', 'PF_XBTUSD'],
    ['stock:NVDA', 'stock', 'NVDA'],
    ['fx:EURUSD', undefined, 'EURUSD'],
    ['6E.v.0', 'fx', '6E'],
    ['', undefined, ''],
  ])('%s is %s with root %s', (symbol, cls, root) => {
    expect(instrumentClass(symbol)).toBe(cls);
    expect(symbolRoot(symbol)).toBe(root);
  });

  it('builds the tag sets of the examples', () => {
    expect([...relevanceTags('ES.v.0', 'E-mini S&P 500')].sort()).toEqual(
      [
        'macro',
        'fed-policy',
        'inflation',
        'ES',
        'MES',
        'NQ',
        'MNQ',
        'YM',
        'MYM',
        'RTY',
        'M2K',
        'NKD',
        'geopolitics',
        'tariffs',
      ].sort(),
    );
    expect([...relevanceTags('stock:NVDA', 'NVIDIA')].sort()).toEqual(
      [
        'macro',
        'fed-policy',
        'inflation',
        'NVDA',
        'NVIDIA',
        'semiconductors',
        'ai-datacenter',
        'export-controls',
        'china',
      ].sort(),
    );
    expect(relevanceTags('stock:GFI', 'Gold Fields').has('GOLD')).toBe(false);
  });
});

describe('isRelevantEvent', () => {
  it.each<[string, Partial<MarketEvent>, string, string | undefined, boolean]>([
    ['tariffs to ES', { tags: ['tariffs'] }, 'ES.v.0', 'E-mini S&P 500', true],
    ['NVDA to ES', { tags: ['NVDA'] }, 'ES.v.0', 'E-mini S&P 500', false],
    ['export-controls to NVDA', { tags: ['export-controls'] }, 'stock:NVDA', 'NVIDIA', true],
    ['untagged weather to ZC', { category: 'weather' }, 'ZC.v.0', undefined, true],
    ['untagged weather to ES', { category: 'weather' }, 'ES.v.0', undefined, false],
    ['untagged CL instrument to MCL', { instrument: 'CL', category: 'weather' }, 'MCL.v.0', undefined, true],
    ['untagged macro to EURUSD', { category: 'macro' }, 'fx:EURUSD', undefined, true],
    ['untagged macro instrument', { instrument: 'macro', category: 'weather' }, 'stock:AAPL', undefined, true],
    ['company news by ticker', { source: 'Company news', instrument: 'NVDA' }, 'stock:NVDA', undefined, true],
    ['company news by name', { source: 'Company news', instrument: 'NVIDIA' }, 'stock:NVDA', 'NVIDIA Corp', true],
    ['company news without name', { source: 'Company news', instrument: 'NVIDIA' }, 'stock:NVDA', undefined, false],
    ['company news without instrument', { source: 'Company news', tags: ['macro'] }, 'stock:NVDA', 'NVIDIA', false],
  ])('%s', (_name, event, symbol, name, want) => {
    expect(isRelevantEvent(ev(event), symbol, name)).toBe(want);
  });
});
