// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { followBook, setKrakenBookFeed, setRithmicBookFeed } from './bookFeeds';

afterEach(() => {
  setKrakenBookFeed(null);
  setRithmicBookFeed(null);
});

function fakes() {
  const log: string[] = [];
  setKrakenBookFeed({
    start: (p) => log.push(`kraken start ${p}`),
    stop: (p) => log.push(`kraken stop ${p}`),
    subscribe: (p) => {
      log.push(`kraken sub ${p}`);
      return () => log.push(`kraken unsub ${p}`);
    },
  });
  setRithmicBookFeed({
    subscribe: (s) => {
      log.push(`rithmic sub ${s}`);
      return () => log.push(`rithmic unsub ${s}`);
    },
  });
  return log;
}

describe('book subscription of the focused instrument', () => {
  it.each([
    {
      db: 'kraken:PF_XBTUSD',
      on: ['kraken start PF_XBTUSD', 'kraken sub PF_XBTUSD'],
      off: ['kraken unsub PF_XBTUSD', 'kraken stop PF_XBTUSD'],
    },
    { db: 'tt:BTC/USD', on: ['kraken start BTC/USD'], off: ['kraken stop BTC/USD'] },
    { db: 'ES.v.0', on: ['rithmic sub ES.v.0'], off: ['rithmic unsub ES.v.0'] },
    { db: 'fx:EURUSD', on: [], off: [] },
    { db: 'stock:AAPL', on: [], off: [] },
  ])('$db', ({ db, on, off }) => {
    const log = fakes();
    const stop = followBook(db, () => {});
    expect(log).toEqual(on);
    log.length = 0;
    stop();
    expect(log).toEqual(off);
  });

  it('without a plugged-in feed nothing starts and the stop is harmless', () => {
    expect(() => followBook('kraken:PF_XBTUSD', () => {})()).not.toThrow();
    expect(() => followBook('ES.v.0', () => {})()).not.toThrow();
  });
});
