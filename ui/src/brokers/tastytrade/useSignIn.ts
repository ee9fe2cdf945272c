// The browser sign-in as every screen shows it. There is one at a time: the busy state
// belongs to the sign-in, not to a screen, so the broker picker's card and the Options page
// show the same wait, and neither can start a second while one runs (the sign-in service
// returns to one fixed port per provider, and a new flow would replace the waiting one).
import { useCallback, useSyncExternalStore } from 'react';
import { oauthSignIn } from './api';

export const SIGN_IN_WAITING = 'Waiting for the browser sign-in…';
export const SIGN_IN_FAILED = 'Sign-in failed.';

export interface SignIn {
  /** A sign-in runs, for this provider or another. */
  busy: boolean;
  /** Why this provider's last sign-in did not connect; null before one and after a good one. */
  error: string | null;
  /** Runs a sign-in; answers whether it connected. False at once while another one runs. */
  start: () => Promise<boolean>;
}

interface SignInState {
  running: string | null;
  errors: Readonly<Record<string, string | null>>;
}

let state: SignInState = { running: null, errors: {} };
const watchers = new Set<() => void>();

function set(next: SignInState): void {
  state = next;
  for (const w of watchers) w();
}

function watch(w: () => void): () => void {
  watchers.add(w);
  return () => watchers.delete(w);
}

/** Starts a sign-in unless one runs; the outcome is kept for every screen that shows it. */
export async function startSignIn(provider: string): Promise<boolean> {
  if (state.running !== null) return false;
  set({ running: provider, errors: { ...state.errors, [provider]: null } });
  // Never fails: any failure is a result that is not ok.
  const r = await oauthSignIn(provider);
  set({ running: null, errors: { ...state.errors, [provider]: r.ok ? null : r.error || SIGN_IN_FAILED } });
  return r.ok;
}

export function useSignIn(provider: string): SignIn {
  const s = useSyncExternalStore(watch, () => state);
  const start = useCallback(() => startSignIn(provider), [provider]);
  return { busy: s.running !== null, error: s.errors[provider] ?? null, start };
}
