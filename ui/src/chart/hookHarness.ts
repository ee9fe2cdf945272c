// Mounts one of the view's hooks in a bare component for its tests: rendered and
// re-rendered inside act, unmounted at the end.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface MountedHook<A, R> {
  /** What the hook returned on the latest render. */
  result: { current: R };
  rerender(args: A): void;
  unmount(): void;
}

export function renderHook<A, R>(hook: (args: A) => R, args: A): MountedHook<A, R> {
  const result = { current: undefined as R };
  function Probe(p: { args: A }) {
    result.current = hook(p.args);
    return null;
  }
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() => root.render(createElement(Probe, { args })));
  return {
    result,
    rerender: (next) => act(() => root.render(createElement(Probe, { args: next }))),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}

/** Lets pending promises and timers of `ms` run inside act. */
export const settle = (ms = 0): Promise<void> => act(() => new Promise<void>((r) => setTimeout(r, ms)));
