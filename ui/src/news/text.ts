// Headline text as it may be shown: entities decoded, markup removed, white space collapsed;
// and the relative and clock times of the feed.

const NAMED: Readonly<Record<string, string>> = {
  nbsp: ' ',
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  mdash: '\u2014',
  ndash: '\u2013',
  hellip: '\u2026',
  rsquo: '\u2019',
  lsquo: '\u2018',
  ldquo: '\u201c',
  rdquo: '\u201d',
};

const ENTITY = /&(?:([a-z][a-z0-9]*)|#([0-9]+)|#x([0-9a-f]+));/gi;

function fromCode(code: number, written: string): string {
  if (!Number.isInteger(code) || code < 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return written;
  return String.fromCodePoint(code);
}

/** Decodes entities, replaces every tag by a blank, collapses white space and trims. */
export function cleanText(text: string): string {
  let s = text;
  if (s.includes('&')) {
    s = s.replace(ENTITY, (whole, name: string | undefined, dec: string | undefined, hex: string | undefined) => {
      if (name !== undefined) {
        const key = name.toLowerCase();
        return Object.prototype.hasOwnProperty.call(NAMED, key) ? NAMED[key] : whole;
      }
      if (dec !== undefined) return fromCode(Number.parseInt(dec, 10), whole);
      return fromCode(Number.parseInt(hex as string, 16), whole);
    });
  }
  return s
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** The first `max` characters and "…" when longer. */
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : text;
}

/** "59s ago", "1h ago": never negative. */
export function relativeTime(t: number, nowSec: number): string {
  const s = Math.max(0, Math.floor(nowSec - t));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

/** "14:05 UTC". */
export function clockTime(t: number): string {
  const d = new Date(t * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}
