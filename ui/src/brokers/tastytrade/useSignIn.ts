// One browser sign-in as a screen shows it: busy while the wait runs, then the outcome's
// error text. The broker picker's card and the Options page share it, so both say the same.
import { useCallback, useEffect, useRef, useState } from 'react';
import { oauthSignIn } from './api';

export const SIGN_IN_WAITING = 'Waiting for the browser sign-in…';
export const SIGN_IN_FAILED = 'Sign-in failed.';

export interface SignIn {
  busy: boolean;
  /** Why the last sign-in did not connect; null before one and after a good one. */
  error: string | null;
  /** Runs a sign-in; answers whether it connected. */
  start: () => Promise<boolean>;
}

export function useSignIn(provider: string): SignIn {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const start = useCallback(async () => {
    setBusy(true);
    setError(null);
    const r = await oauthSignIn(provider);
    if (shown.current) {
      setBusy(false);
      setError(r.ok ? null : r.error || SIGN_IN_FAILED);
    }
    return r.ok;
  }, [provider]);
  return { busy, error, start };
}
