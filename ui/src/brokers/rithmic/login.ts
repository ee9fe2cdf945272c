// Which Rithmic login the program trades on. Every connect and every disconnect starts a new
// one: the orders, fills, positions and flattens any window tracked under the last are not
// this login's, so every window starts its tracker afresh and asks for the sessions again.
// Every window hears the switch as an event; one that missed it finds the new login stored
// when the order session next logs in.

import { emit } from '../../bridge/bridge';
import { readText, writeText } from '../../kit/persist';
import { forgetHeard } from './trackerHeard';

export const LOGIN_KEY = 'lodestone.rithmic.login';
/** The event every window hears at a switch, carrying the new login's name. */
export const LOGIN_EVENT = 'rithmic-login';

/** The login the program is on, as the windows last stored it; empty before any switch. */
export const currentLogin = (): string => readText(LOGIN_KEY) ?? '';

/** A connect or disconnect: the heard fills go, and every window hears of the new login. */
export function switchedLogin(): void {
  forgetHeard();
  const login = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
  writeText(LOGIN_KEY, login);
  // The connect or disconnect itself has happened either way; a window that misses the word
  // finds the stored login at its next login.
  try {
    void emit(LOGIN_EVENT, login).catch(() => {});
  } catch {
    // no shell to send it through
  }
}
