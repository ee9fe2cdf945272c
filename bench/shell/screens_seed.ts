// Bundled into the screens probe (screens.sh): the stored paper state it gives the program,
// made by the real account manager around the price the chart showed. A long position with
// its take-profit and stop, a buy limit under the market and two sell limits over it, each at
// the price the probe chose from the chart's heights.
import { ACCOUNTS_KEY } from '../../ui/src/trading/paper/storage';
import { paperState } from '../../ui/tests/paperState';

export interface Book {
  last: number;
  avg: number;
  target: number;
  stop: number;
  buyLimit: number;
  sellLimits: [number, number];
}

export function paperAround(symbol: string, b: Book): string {
  return paperState((m) => {
    m.mark(symbol, b.last);
    m.trade(symbol, 'buy', 1, b.avg);
    // The price is the chart's again, not the fill's.
    m.mark(symbol, b.last);
    m.setTarget(symbol, b.target);
    m.setStop(symbol, b.stop);
    m.placeOrder(symbol, 'buy', 1, b.buyLimit, 'limit');
    m.placeOrder(symbol, 'sell', 1, b.sellLimits[0], 'limit');
    m.placeOrder(symbol, 'sell', 2, b.sellLimits[1], 'limit');
  });
}

export { ACCOUNTS_KEY };
