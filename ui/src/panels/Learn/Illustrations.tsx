// The guide's three small drawings. Green is buying and bids, red selling and asks; captions
// are grey and figures a lighter grey.
import { useId } from 'react';
import type { Illustration } from './topics';

const UP = '#26a69a';
const DOWN = '#ef5350';
const CAPTION = '#6b7280';
const FIGURE = '#aeb4bf';

export const DESCRIPTIONS: Record<Illustration, string> = {
  footprint: 'One footprint bar: sell volume left, buy volume right, per price',
  ladder: 'A DOM ladder: resting asks above price, resting bids below',
  heatmap: 'A depth heatmap: time flows right, bright rows are standing liquidity, the line is price',
};

/** A cell's opacity grows with its share of the row's volume. */
export const cellOpacity = (share: number): number => 0.14 + 0.55 * share;

function Frame({ kind, children }: { kind: Illustration; children: React.ReactNode }) {
  return (
    <svg className="learn-art" viewBox="0 0 220 96" role="img" aria-label={DESCRIPTIONS[kind]} data-art={kind}>
      <title>{DESCRIPTIONS[kind]}</title>
      {children}
    </svg>
  );
}

export const FOOTPRINT_ROWS: ReadonlyArray<[sell: number, buy: number]> = [
  [38, 12],
  [17, 54],
  [9, 26],
];

function Footprint() {
  return (
    <Frame kind="footprint">
      {FOOTPRINT_ROWS.map(([sell, buy], i) => {
        const y = 6 + i * 24;
        const total = sell + buy;
        return (
          <g key={i}>
            <rect x={46} y={y} width={58} height={20} rx={2} fill={DOWN} fillOpacity={cellOpacity(sell / total)} />
            <rect x={116} y={y} width={58} height={20} rx={2} fill={UP} fillOpacity={cellOpacity(buy / total)} />
            <text x={75} y={y + 14} fill={FIGURE} fontSize={10} textAnchor="middle" className="learn-fig">
              {sell}
            </text>
            <text x={145} y={y + 14} fill={FIGURE} fontSize={10} textAnchor="middle" className="learn-fig">
              {buy}
            </text>
          </g>
        );
      })}
      <line x1={110} y1={2} x2={110} y2={80} stroke={UP} strokeWidth={1} />
      <rect x={107} y={18} width={6} height={46} rx={1} fill={UP} />
      <text x={75} y={92} fill={CAPTION} fontSize={8.5} textAnchor="middle">
        sold into bids
      </text>
      <text x={145} y={92} fill={CAPTION} fontSize={8.5} textAnchor="middle">
        bought at asks
      </text>
    </Frame>
  );
}

export const LADDER_LEVELS: ReadonlyArray<[price: string, length: number, side: 'ask' | 'bid']> = [
  ['28,751', 62, 'ask'],
  ['28,750', 104, 'ask'],
  ['28,749', 40, 'ask'],
  ['28,748', 88, 'bid'],
  ['28,747', 128, 'bid'],
];

function Ladder() {
  return (
    <Frame kind="ladder">
      {LADDER_LEVELS.map(([price, len, side], i) => {
        const y = 2 + i * 14 + (side === 'bid' ? 6 : 0);
        return (
          <g key={price}>
            <text x={44} y={y + 9.5} fill={FIGURE} fontSize={9} textAnchor="end" className="learn-fig">
              {price}
            </text>
            <rect x={52} y={y} width={len} height={11} rx={1.5} fill={side === 'ask' ? DOWN : UP} fillOpacity={0.75} />
          </g>
        );
      })}
      <line x1={4} y1={46} x2={216} y2={46} stroke="#d1d4dc" strokeWidth={1} strokeDasharray="4 3" />
      <text x={4} y={92} fill={CAPTION} fontSize={8.5}>
        asks: sellers waiting
      </text>
      <text x={216} y={92} fill={CAPTION} fontSize={8.5} textAnchor="end">
        bids: buyers waiting
      </text>
    </Frame>
  );
}

function Heatmap() {
  const id = `learn-heat-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  return (
    <Frame kind="heatmap">
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="1" y2="0">
          <stop offset="0%" stopColor="#12235c" />
          <stop offset="70%" stopColor="#1e56c9" />
          <stop offset="100%" stopColor="#7fd0ff" />
        </linearGradient>
      </defs>
      <rect x={0} y={0} width={220} height={96} rx={4} fill="#0a1030" />
      <rect x={0} y={18} width={220} height={8} fill={`url(#${id})`} />
      <rect x={0} y={60} width={147} height={8} fill={`url(#${id})`} />
      <polyline
        points="0,44 18,40 34,46 52,38 70,42 88,36 104,44 120,40 136,50 150,54 166,48 182,52 200,46 220,50"
        fill="none"
        stroke="#e8eaed"
        strokeWidth={1.4}
      />
      <text x={4} y={13} fill={CAPTION} fontSize={8.5}>
        wall that keeps standing
      </text>
      <text x={4} y={82} fill={CAPTION} fontSize={8.5}>
        wall pulled as price came close
      </text>
    </Frame>
  );
}

export function Art({ kind }: { kind: Illustration }) {
  if (kind === 'footprint') return <Footprint />;
  if (kind === 'ladder') return <Ladder />;
  return <Heatmap />;
}
