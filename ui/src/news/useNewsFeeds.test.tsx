import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { findInstrument, stockInstrument, type Instrument } from '../market/instruments';
import { resetFallbacks } from './liveOrDemo';
import { COMPANY_POLL_MS, EVENTS_POLL_MS, universeOf, useNewsFeeds, type NewsFeeds } from './useNewsFeeds';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let last: NewsFeeds | undefined;
function Probe({ watch, charted }: { watch: string[]; charted: Instrument }) {
  last = useNewsFeeds(watch, charted);
  return null;
}
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement('div');
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
  removeTestShim();
  resetFallbacks();
});

const event = (title: string, source = 'wire') => ({
  id: title,
  time: 1,
  quality: 'minute',
  title,
  category: 'energy',
  source,
});

describe('news polling', () => {
  it('resolves the watchlist in order and leaves out what does not resolve', () => {
    expect(universeOf(['CL', 'not a symbol!', 'AAPL'])).toEqual([
      { symbol: 'CL', name: (findInstrument('CL') as Instrument).name },
      { symbol: 'AAPL', name: (findInstrument('AAPL') as Instrument).name },
    ]);
  });

  it('polls the sweep every minute and company news every five, the later answer winning', async () => {
    const resolvers: Array<(v: unknown) => void> = [];
    const { named } = installTestShim((name) =>
      name === 'load_events'
        ? new Promise((r) => resolvers.push(r))
        : Promise.resolve([event('Apple news', 'Company news')]),
    );
    const aapl = stockInstrument('AAPL');
    await act(async () => root.render(<Probe watch={['CL']} charted={aapl} />));
    expect(named('load_events')).toHaveLength(1);
    expect(named('company_news')).toEqual([{ query: 'AAPL', tag: 'AAPL' }]);
    await act(async () => vi.advanceTimersByTime(EVENTS_POLL_MS));
    expect(named('load_events')).toHaveLength(2);
    // The second call answers first; the first answers later and wins.
    await act(async () => {
      resolvers[1]([event('second')]);
      await flush();
    });
    expect(last?.events.map((e) => e.title)).toEqual(['second']);
    await act(async () => {
      resolvers[0]([event('first')]);
      await flush();
    });
    expect(last?.events.map((e) => e.title)).toEqual(['first']);
    expect(last?.combined.map((e) => e.title)).toEqual(['Apple news', 'first']);
    await act(async () => vi.advanceTimersByTime(COMPANY_POLL_MS - EVENTS_POLL_MS));
    expect(named('company_news')).toHaveLength(2);
  });

  it('polls no company news for a future and drops answers after the watchlist changed', async () => {
    const resolvers: Array<(v: unknown) => void> = [];
    const { named } = installTestShim((name) =>
      name === 'load_events' ? new Promise((r) => resolvers.push(r)) : Promise.resolve([]),
    );
    const cl = findInstrument('CL') as Instrument;
    await act(async () => root.render(<Probe watch={['CL']} charted={cl} />));
    expect(named('company_news')).toHaveLength(0);
    await act(async () => root.render(<Probe watch={['CL', 'ES']} charted={cl} />));
    expect(named('load_events')).toHaveLength(2);
    await act(async () => {
      resolvers[0]([event('stale')]);
      await flush();
    });
    expect(last?.events).toEqual([]);
    await act(async () => {
      resolvers[1]([event('fresh')]);
      await flush();
    });
    expect(last?.events.map((e) => e.title)).toEqual(['fresh']);
  });
});
