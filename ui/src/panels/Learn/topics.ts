// The in-app guide's text: three groups of topics and a closing word. Titles and "where"
// lines are fixed; bodies are plain-words paragraphs.
import { GAMMA_DISCLAIMER } from '../../brokers/tastytrade/gammaNote';

export type Illustration = 'footprint' | 'ladder' | 'heatmap';

export interface Topic {
  id: string;
  title: string;
  /** Where on screen the thing lives; empty for none. */
  where: string;
  illustration?: Illustration;
  body: string[];
}

export interface TopicGroup {
  label: string;
  topics: Topic[];
}

export const OPTIONS_GAMMA_PARAGRAPH = `The gamma view estimates dealer exposure per strike from the chain. ${GAMMA_DISCLAIMER}, not as a reading of the book.`;

export const GROUPS: readonly TopicGroup[] = [
  {
    label: 'Reading the chart',
    topics: [
      {
        id: 'tape',
        title: 'Trades, aggressors, delta',
        where: 'The foundation every layer below is built from',
        body: [
          'Every trade pairs two sides: an order that was already resting in the book, and an aggressor who decided to trade now. A market buy lifts the ask; a market sell hits the bid. The aggressor is the one who paid to be filled at once.',
          'Delta is aggressive buying minus aggressive selling over a bar or a price. It measures urgency, not success: heavy buying that fails to move price tells you someone was selling into it just as hard.',
        ],
      },
      {
        id: 'footprint',
        title: 'Footprint',
        where: 'Candles menu in the chart toolbar, pick Footprint',
        illustration: 'footprint',
        body: [
          'A footprint bar opens the candle up. At every price the bar traded, volume that sold into the bid sits on the left and volume that bought at the ask sits on the right. Delta and total volume are printed under each bar.',
          'It is built from live trades only, so bars from before you opened the chart stay blank and the current session fills in as it prints.',
          'The dashed VAH and VAL lines bracket the value area: the band of prices where roughly 70% of the session\u2019s volume changed hands.',
        ],
      },
      {
        id: 'dom',
        title: 'DOM ladder',
        where: 'DOM button in the top bar',
        illustration: 'ladder',
        body: [
          'The ladder lists every price near the market with the size resting there: bids, buyers waiting, below the price; asks, sellers waiting, above it.',
          'Displayed size is an intention, not a commitment. It can be pulled in an instant, so watch what it does as price comes close rather than trusting what it says from a distance.',
        ],
      },
      {
        id: 'heat',
        title: 'Depth heatmap',
        where: 'Indicators menu, Order flow section',
        illustration: 'heatmap',
        body: [
          'The heatmap draws the book over time: each column is a moment, each row a price, and the brightness of a cell is the resting size that sat there.',
          'A bright band that holds while trades pour into it is being defended. A band that dims as price arrives was pulled, and was never really for sale.',
        ],
      },
      {
        id: 'absorb',
        title: 'Absorption',
        where: 'Indicators menu, Order flow section, Absorb',
        body: [
          'Absorption marks appear where heavy aggressive volume met a level that held anyway: someone large took the other side without giving ground. Bubbles beside them are sized by the largest prints.',
          'A mark records what happened at that price. It does not say what happens next.',
        ],
      },
    ],
  },
  {
    label: 'The workspace',
    topics: [
      {
        id: 'watchlist',
        title: 'Watchlist',
        where: 'Right rail, first icon',
        body: [
          'Your symbols with live last prices from the same feed the chart uses. Add from the search box, drag rows to reorder, star the ones you want on the tape, and click any row to chart it.',
        ],
      },
      {
        id: 'news',
        title: 'News and events',
        where: 'Right rail, News',
        body: [
          'Headlines and market events as they land. The ones relevant to the charted symbol are also pinned to the chart\u2019s time axis as dots, so a sudden candle usually has its reason under it.',
        ],
      },
      {
        id: 'warroom',
        title: 'War Room',
        where: 'Right rail, the globe',
        body: [
          'A world map for context outside the chart: aircraft positions from community ADS-B, active US weather alerts from the National Weather Service, and natural events from NASA EONET.',
        ],
      },
      {
        id: 'desk',
        title: 'Desk',
        where: 'Right rail, Desk',
        body: [
          'AI analysis and chat over your watchlist and the day\u2019s events, with your own model key or the local model. It drafts and summarises; it does not predict.',
        ],
      },
      {
        id: 'positions',
        title: 'Positions and performance',
        where: 'Right rail, Positions',
        body: [
          'Current holdings on one tab and your trading record on the other. Paper trades and broker trades both land here.',
        ],
      },
      {
        id: 'journal',
        title: 'Trade journal',
        where: 'Positions, Performance tab, the page icon on any trade',
        body: [
          'Every closed trade can carry a note and tags: what you saw, why you took it, what you would do again.',
          'The Setups table scores each tag by its trades, win rate, net P&L and average P&L, so you can see which of your ideas actually pay.',
        ],
      },
      {
        id: 'options',
        title: 'Options',
        where: 'Right rail, Options',
        body: [
          'Live option chains through your connected broker: strikes, expirations, quotes and greeks next to everything else, with your option positions and an order ticket.',
          OPTIONS_GAMMA_PARAGRAPH,
        ],
      },
      {
        id: 'alerts',
        title: 'Alerts',
        where: 'Right rail, the bell',
        body: [
          'Set a level and get a chime and a notification when it trades, with a line on the chart until then. Alerts persist across restarts and are checked for every watchlist symbol.',
        ],
      },
      {
        id: 'calendar',
        title: 'Calendar',
        where: 'Right rail, Calendar',
        body: ['Scheduled economic releases with their times and expected impact.'],
      },
      {
        id: 'notes',
        title: 'Notes',
        where: 'Right rail, Notes',
        body: ['A dated scratchpad kept on this machine only, separate from the per-trade journal.'],
      },
      {
        id: 'layouts',
        title: 'Layouts and multi-chart',
        where: 'Top bar, the grid and Layouts buttons',
        body: [
          'Show up to four charts with resizable dividers, save arrangements as layouts, and link charts into symbol groups so one pick changes them together.',
          'Panes and split charts rearrange by dragging the handle at their top centre; drawings and settings move with them.',
        ],
      },
    ],
  },
  {
    label: 'Trading',
    topics: [
      {
        id: 'brokers',
        title: 'Paper and brokers',
        where: 'Top bar, the broker chip',
        body: [
          'Every account starts on paper. Connecting a broker adds live execution and that broker\u2019s data; its credentials go to the operating system\u2019s keychain and nowhere else.',
        ],
      },
      {
        id: 'orders',
        title: 'Placing orders',
        where: 'The quick-trade panel, the DOM, or the chart itself',
        body: [
          'Sell at the bid, buy at the ask, size in the middle. From the DOM you can rest orders at any level with targets and stops attached. Paper and live accounts use the same controls.',
        ],
      },
      {
        id: 'replay',
        title: 'Replay',
        where: 'Chart toolbar, Replay',
        body: [
          'Step through history bar by bar while live updates pause, and practise reading the tape without the clock running.',
        ],
      },
      {
        id: 'forecast',
        title: 'Forecast',
        where: 'Chart toolbar, Forecast',
        body: [
          'A time-series model\u2019s projection of the next bars, drawn without a confidence interval. Treat it as one input among several, never as a signal on its own.',
        ],
      },
    ],
  },
];

export const CLOSING: Topic = {
  id: 'honest',
  title: 'A straight word',
  where: '',
  body: [
    'None of these tools predict price. They record what buyers and sellers actually did, at a finer grain than candles, and leave the deciding to you.',
  ],
};

export const FIRST_TOPIC = 'tape';
