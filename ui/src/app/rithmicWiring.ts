// Plugs the Rithmic book into the ladder's book route.
import { rithmicBookFeed } from '../brokers/rithmic/book';
import { setRithmicBookFeed } from '../market/bookFeeds';

export function installRithmicWiring(): void {
  setRithmicBookFeed(rithmicBookFeed);
}
