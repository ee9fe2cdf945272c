// Plugs the Rithmic book into the ladder's book route and the licensor's attribution into
// chart snapshots.
import { drawSnapshotAttribution } from '../brokers/rithmic/attribution';
import { rithmicBookFeed } from '../brokers/rithmic/book';
import { setSnapshotAttribution } from '../chart/snapshot/snapshot';
import { setRithmicBookFeed } from '../market/bookFeeds';

export function installRithmicWiring(): void {
  setRithmicBookFeed(rithmicBookFeed);
  setSnapshotAttribution((ctx, H) => drawSnapshotAttribution(ctx, H));
}
