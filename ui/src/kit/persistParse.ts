// Stored JSON read entry by entry: a damaged list or object text still gives every entry
// that is whole, before and after the damage.

/**
 * The elements of a stored JSON list, and whether the text was whole. A text that is not
 * JSON (cut short, a stray byte) still gives every element that is whole, before and after
 * the damage; a text that is no list gives none.
 */
export function parseStoredList(text: string): { items: unknown[]; whole: boolean } {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? { items: v as unknown[], whole: true } : { items: [], whole: false };
  } catch {
    return { items: salvageList(text), whole: false };
  }
}

const isSpace = (c: string | undefined): boolean => c === ' ' || c === '\n' || c === '\r' || c === '\t';

function skipSpace(text: string, i: number): number {
  while (i < text.length && isSpace(text[i])) i++;
  return i;
}

/**
 * Where the JSON value starting at `i` ends (bracket depth and strings followed, nothing
 * checked), or -1 when the text ends first.
 */
function valueEnd(text: string, i: number): number {
  const c = text[i];
  if (c === '"') {
    for (let k = i + 1; k < text.length; k++) {
      if (text[k] === '\\') k++;
      else if (text[k] === '"') return k + 1;
    }
    return -1;
  }
  if (c !== '{' && c !== '[') {
    let k = i;
    while (k < text.length && !',]}:'.includes(text[k]) && text[k] > ' ' && text[k] <= '~') k++;
    return k;
  }
  let depth = 0;
  let inString = false;
  for (let k = i; k < text.length; k++) {
    const d = text[k];
    if (inString) {
      if (d === '\\') k++;
      else if (d === '"') inString = false;
    } else if (d === '"') inString = true;
    else if (d === '{' || d === '[') depth++;
    else if (d === '}' || d === ']') {
      depth--;
      if (depth === 0) return k + 1;
    }
  }
  return -1;
}

/**
 * What follows a value at `i`: the position after its separator and whether the list ends
 * there, or null when something other than a separator comes first (the value was no
 * element of the list, or stray bytes sit between). Stray bytes that are no part of JSON
 * are skipped up to a separator.
 */
function afterValue(text: string, i: number, close = ']'): { next: number; end: boolean } | { junk: number } {
  let k = i;
  while (k < text.length) {
    const c = text[k];
    if (c === ',') return { next: k + 1, end: false };
    if (c === close) return { next: k + 1, end: skipSpace(text, k + 1) >= text.length };
    if (isSpace(c) || c < ' ' || c > '~') k++;
    else return { junk: k };
  }
  return { next: k, end: true };
}

/** The JSON value of `text` from `from` to `to`, or null when it is none. */
function parseSlice(text: string, from: number, to: number): { value: unknown } | null {
  try {
    return { value: JSON.parse(text.slice(from, to)) as unknown };
  } catch {
    return null;
  }
}

/**
 * The whole elements of a damaged JSON list text, in order. An element that cannot be
 * read, and stray bytes between elements, are skipped; reading goes on at the next
 * element, so one stray byte costs at most the element it lands in. An element cut off by
 * the end of the text is lost.
 */
function salvageList(text: string): unknown[] {
  const out: unknown[] = [];
  let i = skipSpace(text, 0);
  if (text[i] !== '[') return out;
  i++;
  const parse = (from: number, to: number) => parseSlice(text, from, to);
  while (i < text.length) {
    i = skipSpace(text, i);
    if (i >= text.length) break;
    const c = text[i];
    if (c === ']' && skipSpace(text, i + 1) >= text.length) break;
    if (c === ',' || c === ']' || c === '}' || c < ' ' || c > '~') {
      i++; // a stray byte, or an element lost to one
      continue;
    }
    const end = valueEnd(text, i);
    if (end <= i) {
      // Unclosed: cut short, or lost its place at a stray quote or bracket; the next
      // element may still be whole.
      const comma = text.indexOf(',', i + 1);
      if (comma < 0) break;
      i = comma + 1;
      continue;
    }
    const after = afterValue(text, end);
    if ('junk' in after) {
      // A whole element with stray bytes after it is kept; a name inside an object (the
      // reading lost its place in a damaged element) is not.
      if (text[after.junk] !== ':') {
        const v = parse(i, end);
        if (v) out.push(v.value);
      }
      const comma = text.indexOf(',', Math.max(after.junk, i + 1));
      if (comma < 0) break;
      i = comma + 1;
      continue;
    }
    // A damaged element that still closes where an element ends is skipped whole.
    const v = parse(i, end);
    if (v) out.push(v.value);
    if (after.end) break;
    i = after.next;
  }
  return out;
}

/**
 * The members of a stored JSON object, and whether the text was whole. As with a list, a
 * damaged text still gives every member whose name and value are whole; a text that is no
 * object gives none.
 */
export function parseStoredObject(text: string): { members: [string, unknown][]; whole: boolean } {
  try {
    const v: unknown = JSON.parse(text);
    return isRecord(v) ? { members: Object.entries(v), whole: true } : { members: [], whole: false };
  } catch {
    return { members: salvageObject(text), whole: false };
  }
}

/** The whole members of a damaged JSON object text, in order (see salvageList). */
function salvageObject(text: string): [string, unknown][] {
  const out: [string, unknown][] = [];
  let i = skipSpace(text, 0);
  if (text[i] !== '{') return out;
  i++;
  const parse = (from: number, to: number) => parseSlice(text, from, to);
  const nextComma = (from: number): number => {
    const comma = text.indexOf(',', from);
    return comma < 0 ? text.length : comma + 1;
  };
  // A value left unclosed (cut short, or its place lost at a stray quote) may hold members of
  // its own: reading goes on after the next object closed by a separator, never inside it.
  const pastValue = (from: number): number => {
    const close = /\}\s*,/g;
    close.lastIndex = from;
    return close.exec(text) ? close.lastIndex : text.length;
  };
  while (i < text.length) {
    i = skipSpace(text, i);
    if (text[i] !== '"') {
      i++; // a stray byte, or a member lost to one
      continue;
    }
    const nameEnd = valueEnd(text, i);
    if (nameEnd < 0) break;
    const name = parse(i, nameEnd);
    const colon = skipSpace(text, nameEnd);
    if (typeof name?.value !== 'string' || text[colon] !== ':') {
      i = nameEnd;
      continue;
    }
    const from = skipSpace(text, colon + 1);
    const end = valueEnd(text, from);
    if (end <= from) {
      i = pastValue(from + 1);
      continue;
    }
    const v = parse(from, end);
    const after = afterValue(text, end, '}');
    // A value followed by a name's colon was itself a name: the reading lost its place.
    if (v && !('junk' in after && text[after.junk] === ':')) out.push([name.value, v.value]);
    if ('junk' in after) i = nextComma(Math.max(after.junk, from + 1));
    else if (after.end) break;
    else i = after.next;
  }
  return out;
}

/** A stored list text read entry by entry (see readStoredList), touching no storage. */
export function readList<T>(
  text: string,
  read: (raw: unknown, fault: () => void) => T | null,
): { list: T[]; faulty: boolean } {
  const { items, whole } = parseStoredList(text);
  let faulty = !whole;
  const fault = () => {
    faulty = true;
  };
  const list: T[] = [];
  for (const raw of items) {
    const v = read(raw, fault);
    if (v === null) faulty = true;
    else list.push(v);
  }
  return { list, faulty };
}

/** A plain object (not null, not an array), as stored JSON objects are. */
export const isRecord = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);
