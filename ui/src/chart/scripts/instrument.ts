// Inserts the loop tick into every loop body so a runaway loop can be interrupted. The
// source is parsed as an ECMAScript 2022 script; a parse failure is the parser's own
// SyntaxError with its line and column.
import { parse, type Node } from 'acorn';

const LOOPS = new Set(['WhileStatement', 'DoWhileStatement', 'ForStatement', 'ForInStatement', 'ForOfStatement']);
const SKIP = new Set(['type', 'start', 'end']);
export const CACHE_LIMIT = 32;

const isNode = (v: unknown): v is Node =>
  v !== null && typeof v === 'object' && typeof (v as { type?: unknown }).type === 'string';

export function instrument(source: string): string {
  const ast = parse(source, { ecmaVersion: 2022, sourceType: 'script' });
  const edits: Array<{ at: number; text: string }> = [];
  const stack: Node[] = [ast];
  while (stack.length > 0) {
    const node = stack.pop() as Node;
    if (LOOPS.has(node.type)) {
      const body = (node as unknown as { body?: Node }).body;
      if (body) {
        if (body.type === 'BlockStatement') edits.push({ at: body.start + 1, text: '__tick__();' });
        else {
          edits.push({ at: body.start, text: '{__tick__();' });
          edits.push({ at: body.end, text: '}' });
        }
      }
    }
    for (const key of Object.keys(node)) {
      if (SKIP.has(key)) continue;
      const v = (node as unknown as Record<string, unknown>)[key];
      if (Array.isArray(v)) {
        for (const c of v) if (isNode(c)) stack.push(c);
      } else if (isNode(v)) stack.push(v);
    }
  }
  // Highest position first so earlier offsets stay valid; at one position, closing braces
  // of an inner loop go before the outer insertions (stable order by push).
  edits.sort((a, b) => b.at - a.at);
  let out = source;
  for (const e of edits) out = out.slice(0, e.at) + e.text + out.slice(e.at);
  return out;
}

/** Instrumentation by source text; emptied when it grows past the limit. */
export class InstrumentCache {
  private map = new Map<string, string>();
  get size(): number {
    return this.map.size;
  }
  get(source: string): string {
    const hit = this.map.get(source);
    if (hit !== undefined) return hit;
    const text = instrument(source);
    if (this.map.size > CACHE_LIMIT) this.map.clear();
    this.map.set(source, text);
    return text;
  }
}
