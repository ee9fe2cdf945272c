import { describe, expect, it } from 'vitest';
import { TIPS } from './TipBox';

describe('tips', () => {
  it('writes the Desk tip as written, with a straight apostrophe', () => {
    expect(TIPS.desk.body).toContain("the day's events");
    expect(TIPS.desk.body).not.toContain('\u2019');
  });
});
