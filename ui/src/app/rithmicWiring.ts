// Plugs the Rithmic book into the ladder's book route, the ticker session's quote and book
// into the inside market the order panels trade at, and the licensor's attribution into
// chart snapshots.
import { drawSnapshotAttribution } from '../brokers/rithmic/attribution';
import { rithmicBookFeed } from '../brokers/rithmic/book';
import { rithmicInside, startRithmicQuotes } from '../brokers/rithmic/quote';
import { setSnapshotAttribution } from '../chart/snapshot/snapshot';
import { setRithmicBookFeed } from '../market/bookFeeds';
import { setRithmicQuoteLookup } from '../market/marketData';

export function installRithmicWiring(): void {
  setRithmicBookFeed(rithmicBookFeed);
  startRithmicQuotes();
  setRithmicQuoteLookup((symbol) => rithmicInside(symbol));
  setSnapshotAttribution((ctx, H) => drawSnapshotAttribution(ctx, H));
}
