// Rithmic contract names and order statuses: a contract's product root, and whether a status
// leaves an order working.

export const CONTINUOUS = /\.[vc]\.\d+$/;
// Lazy root: the shortest prefix that leaves exactly a month code and a one- or two-digit year.
const DATED = /^([A-Z0-9]{1,4}?)[FGHJKMNQUVXZ]\d{1,2}$/;

/** A contract as the sessions name it: without a leading "/". */
export const contractName = (symbol: string) => (symbol.startsWith('/') ? symbol.slice(1) : symbol);

/** ESZ5, /ESZ25 and ES.v.0 → ES; MNQH6 → MNQ; ZN stays ZN. */
export function contractRoot(symbol: string): string {
  let s = symbol.startsWith('/') ? symbol.slice(1) : symbol;
  s = s.replace(CONTINUOUS, '');
  const m = DATED.exec(s);
  return m ? m[1] : s;
}

const FINAL_WORDS = ['cancel', 'reject', 'complet', 'expire', 'fill', 'done'];

/** "partial" is working even when it also says filled; the empty status is working. */
export function isWorkingStatus(status: string): boolean {
  const s = status.toLowerCase();
  if (s.includes('partial')) return true;
  return !FINAL_WORDS.some((w) => s.includes(w));
}
