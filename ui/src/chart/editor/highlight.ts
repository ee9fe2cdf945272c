// The dock editor's highlighter: one left-to-right scan into typed pieces. Pieces are
// drawn as text nodes, so script text never becomes markup.
export type TokenKind = 'cm' | 'st' | 'nu' | 'fn' | 'kw';
export interface Piece {
  kind: TokenKind | null;
  text: string;
}

const FN = [
  'plot',
  'plotshape',
  'hline',
  'hist',
  'box',
  'label',
  'table',
  'pane',
  'input',
  'symbol',
  'sma',
  'ema',
  'rsi',
  'atr',
  'tr',
  'vwap',
  'highest',
  'lowest',
  'crossover',
  'crossunder',
  'sum',
  'stdev',
  'dev',
  'change',
  'rising',
  'falling',
  'barssince',
  'valuewhen',
  'pivothigh',
  'pivotlow',
  'tradingDay',
];
const KW = [
  'var',
  'function',
  'return',
  'if',
  'else',
  'for',
  'while',
  'break',
  'continue',
  'new',
  'typeof',
  'true',
  'false',
  'null',
  'NaN',
  'Infinity',
  'Math',
  'this',
];

// One alternation, tried in order at each position: comment, string, number, function, keyword.
const SCAN = new RegExp(
  [
    '(\\/\\/[^\\n]*)',
    '("(?:\\\\[\\s\\S]|[^"\\\\\\n])*"?|\'(?:\\\\[\\s\\S]|[^\'\\\\\\n])*\'?)',
    '\\b(\\d+(?:\\.\\d+)?)\\b',
    `\\b(${FN.join('|')})\\b`,
    `\\b(${KW.join('|')})\\b`,
  ].join('|'),
  'g',
);
const KINDS: TokenKind[] = ['cm', 'st', 'nu', 'fn', 'kw'];

export function highlight(text: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(SCAN)) {
    const i = m.index ?? 0;
    if (i > at) out.push({ kind: null, text: text.slice(at, i) });
    const k = m.slice(1).findIndex((g) => g !== undefined);
    out.push({ kind: KINDS[k] ?? null, text: m[0] });
    at = i + m[0].length;
  }
  if (at < text.length) out.push({ kind: null, text: text.slice(at) });
  return out;
}
