import { describe, expect, it } from 'vitest';
import { viewOf } from './App';

describe('view routing', () => {
  it.each([
    ['', 'main'],
    ['?view=chart&symbol=ES', 'chart'],
    ['?view=editor', 'editor'],
    ['?view=other', 'main'],
  ])('view of %s', (q, v) => expect(viewOf(q)).toBe(v));
});
