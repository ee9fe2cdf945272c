import { WATCHED, describeLivePriceView } from '../../market/priceViewHarness';
import TickerTape from './TickerTape';

// A new picker on every draw, as the shell may hand over.
describeLivePriceView(
  'ticker tape',
  () => <TickerTape instruments={WATCHED} onPick={() => {}} />,
  (host, sym) =>
    [...host.querySelectorAll('.tt-item')]
      .find((b) => b.querySelector('.tt-sym')?.textContent === sym)
      ?.querySelector('.tt-last')?.textContent,
);
