// @vitest-environment node
// The page's outside hosts and the shell's content-security policy name the same hosts.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { WORLD_HOSTS } from './hosts';

function policy(): Map<string, string[]> {
  const src = readFileSync(resolve(process.cwd(), '../src/desktop/config.hpp'), 'utf8');
  const start = src.indexOf('kContentSecurityPolicy =');
  const body = src.slice(start, src.indexOf(';\n', start));
  const text = [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
  return new Map(
    text
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .filter((d) => d[0])
      .map((d) => [d[0], d.slice(1)]),
  );
}

function admits(sources: string[], url: string): boolean {
  const host = new URL(url).host;
  return sources.some((s) => {
    if (!s.startsWith('https://')) return false;
    const h = s.slice(8);
    return h.startsWith('*.') ? host.endsWith(h.slice(1)) : host === h;
  });
}

describe('outside hosts', () => {
  it.each(Object.entries(WORLD_HOSTS))('%s is admitted by the policy', (_name, h) => {
    const p = policy();
    expect(admits(p.get(h.directive) ?? [], h.base)).toBe(true);
  });

  it('the policy names no world-monitor host the table lacks', () => {
    const p = policy();
    const bases = Object.values(WORLD_HOSTS).map((h) => new URL(h.base).host);
    const known = (s: string) => {
      const h = s.replace(/^https:\/\/(\*\.)?/, '');
      return bases.some((b) => b === h || b.endsWith(`.${h}`) || h.endsWith(b.split('.').slice(-2).join('.')));
    };
    for (const s of [...(p.get('connect-src') ?? []), ...(p.get('frame-src') ?? [])]) {
      if (!s.startsWith('https://') || s.includes('lodestone.app')) continue;
      expect(known(s), s).toBe(true);
    }
  });
});
