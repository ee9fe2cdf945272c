// Which Rithmic login the program trades on. Every connect and every disconnect starts a new
// one: the orders, fills, positions and flattens any window tracked under the last are not
// this login's, so every window starts its tracker afresh and asks for the sessions again.
// The windows share it through the storage; the window that switched hears it at once.

import { readText, writeText } from '../../kit/persist';
import { forgetHeard } from './trackerHeard';

export const LOGIN_KEY = 'lodestone.rithmic.login';
const SWITCHED = 'lodestone:rithmic-login';

/** The login the program is on, as the windows last stored it; empty before any switch. */
export const currentLogin = (): string => readText(LOGIN_KEY) ?? '';

/** A connect or disconnect: the heard fills go, and every window hears of the new login. */
export function switchedLogin(): void {
  forgetHeard();
  writeText(LOGIN_KEY, `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`);
  window.dispatchEvent(new Event(SWITCHED));
}

/**
 * Calls `fn` when this window switches login (`here`, even when the storage would not keep
 * the new one) or another window stored a new one; answers the unsubscribe.
 */
export function onLoginSwitch(fn: (here: boolean) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const stored = (e: StorageEvent) => {
    if (e.key === LOGIN_KEY || e.key === null) fn(false);
  };
  const here = () => fn(true);
  window.addEventListener('storage', stored);
  window.addEventListener(SWITCHED, here);
  return () => {
    window.removeEventListener('storage', stored);
    window.removeEventListener(SWITCHED, here);
  };
}
