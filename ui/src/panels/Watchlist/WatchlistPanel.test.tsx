import { WATCHED, describeLivePriceView } from '../../market/priceViewHarness';
import WatchlistPanel from './WatchlistPanel';

const noop = () => {};
describeLivePriceView(
  'watchlist',
  () => <WatchlistPanel instruments={WATCHED} active="CL" onPick={noop} add={noop} remove={noop} setOrder={noop} />,
  (host, sym) => host.querySelector(`[data-wlsym="${sym}"] .wl-last`)?.textContent,
);
