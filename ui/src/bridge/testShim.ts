// A scriptable desktop-shell shim for logic tests: each command answers through `answer`,
// and every call is recorded.
import { vi } from 'vitest';

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export function installTestShim(
  answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = async () => null,
) {
  const calls: Call[] = [];
  const shim = {
    label: 'main',
    invoke: vi.fn((name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      return answer(name, args);
    }),
    op: vi.fn(async () => null),
    listen: vi.fn(() => () => {}),
    emit: vi.fn(async () => null),
  };
  window.__LODE__ = shim;
  return { calls, shim, named: (n: string) => calls.filter((c) => c.name === n).map((c) => c.args) };
}

export function removeTestShim(): void {
  delete window.__LODE__;
}

/** Lets pending promise callbacks run. */
export const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};
