import { afterEach, describe, expect, it } from 'vitest';
import {
  FAVORITES_KEY,
  loadFavorites,
  periodsEditable,
  periodsOf,
  pickerItems,
  storeFavorites,
  visibleItems,
  type CategoryId,
} from './items';

afterEach(() => localStorage.clear());

const saved = [{ id: 'sv1', name: 'My band', source: 'plot(close);\n' }] as Parameters<typeof pickerItems>[0];
const items = pickerItems(saved);
const names = (c: CategoryId, search = '', favs: string[] = []) =>
  visibleItems(items, c, search, new Set(favs)).map((i) => i.name);

describe('picker items', () => {
  it('come in order: the three views, saved, samples, built-ins', () => {
    expect(items.slice(0, 4).map((i) => i.key)).toEqual(['heatmap', 'absorb', 'volprofile', 's:sv1']);
    expect(items[3]).toMatchObject({ description: 'Your saved script.', type: 'Custom', kind: 'saved' });
    const firstBuiltin = items.findIndex((i) => i.kind === 'builtin');
    expect(items.slice(4, firstBuiltin).every((i) => i.kind === 'script' && i.key.startsWith('p:'))).toBe(true);
    expect(items.find((i) => i.key === 'b:BOLL')?.name).toBe('Bollinger Bands');
  });

  it('search "volume" lists the volume view, both profiles and "Volume", whatever the category', () => {
    const found = names('favorites', '  VOLUME ');
    for (const n of ['Volume profile', 'Vol Profile (range)', 'Vol Profile (session)', 'Volume'])
      expect(found).toContain(n);
    expect(found).not.toContain('MACD');
  });

  it.each([
    ['overlays', ['MA', 'Bollinger Bands', 'Vol Profile (range)']],
    ['oscillators', ['Volume', 'MACD', 'RSI']],
    ['saved', ['My band']],
    ['orderflow', ['Depth heatmap', 'Absorb', 'Volume profile', 'CVD', 'VWAP', 'Vol Profile (range)']],
  ] as Array<[CategoryId, string[]]>)('%s holds %o', (c, some) => {
    const got = names(c);
    for (const n of some) expect(got).toContain(n);
  });

  it('order flow holds nothing but order-flow items; scripts only samples', () => {
    expect(visibleItems(items, 'orderflow', '', new Set()).every((i) => i.type === 'Order flow')).toBe(true);
    expect(visibleItems(items, 'scripts', '', new Set()).every((i) => i.kind === 'script')).toBe(true);
  });

  it('favourites are stored as a JSON array; unreadable text gives none', () => {
    storeFavorites(new Set(['p:Supertrend']));
    expect(localStorage.getItem(FAVORITES_KEY)).toBe('["p:Supertrend"]');
    expect(names('favorites', '', [...loadFavorites()])).toEqual(['Supertrend']);
    localStorage.setItem(FAVORITES_KEY, '{oops');
    expect(loadFavorites().size).toBe(0);
  });
});

describe('periods', () => {
  it.each([
    ['9, x, -3, 21', [9, 21]],
    ['10,20,50', [10, 20, 50]],
    ['', undefined],
    ['  ', undefined],
    ['x, 0, Infinity', undefined],
    ['2.5', [2.5]],
  ])('%j → %j', (text, want) => expect(periodsOf(text)).toEqual(want));

  it.each([
    ['EMA', true],
    ['VRVP', false],
    ['SVP', false],
  ])('%s editable: %s', (n, ok) => expect(periodsEditable(n)).toBe(ok));
});
