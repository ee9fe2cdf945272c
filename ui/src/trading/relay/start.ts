// The relay's adapter: this window's one relay client, on the real bridge, paper broker,
// settings, local storage and notices.

import { insideShell, invoke } from '../../bridge/bridge';
import { localStore } from '../../kit/persist';
import { notify } from '../../alerts/notify';
import { currentSettings, subscribeSettings } from '../../settings/store';
import { paperAccounts } from '../paper';
import { RelayClient } from './relay';

export const relay = new RelayClient({
  invoke: (name, args) => invoke(name, args),
  paper: {
    allPending: () => paperAccounts.allPending(),
    subscribe: (l) => paperAccounts.subscribe(l),
    fillRestingAt: (id, qty, price, key) => paperAccounts.fillRestingAt(id, qty, price, key),
    setTriggerHold: (hold) => {
      paperAccounts.triggerHold = hold;
    },
  },
  settings: () => {
    const s = currentSettings();
    return { cloudPaper: s.cloudPaper === true, activeBroker: String(s.activeBroker) };
  },
  subscribeSettings,
  applied: localStore,
  notify,
  warn: (...args) => console.warn(...args),
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
});

/** Starts the relay once for this window (inside the desktop shell only). */
export function startRelay(): void {
  if (insideShell()) relay.start();
}
