// Polling: while a panel watches and a brokerage is the destination, its view is read at once
// and then every POLL_MS. One timer serves the active adapter.

import { brokerChanged, type BrokerAdapter } from './orders';
import { activeAdapter } from './routerTable';

export const POLL_MS = 4_000;

let subscribers = 0;
let timer: ReturnType<typeof setInterval> | null = null;
let served: BrokerAdapter | null = null;

function quietRefresh(a: BrokerAdapter): void {
  try {
    void a.refresh().catch(() => {});
  } catch {
    // a refresh failure keeps the previous view
  }
}

function stopPolling(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  served = null;
}

function evaluatePolling(): void {
  const a = activeAdapter();
  if (!a || subscribers === 0) {
    stopPolling();
    return;
  }
  if (served === a && timer !== null) return;
  stopPolling();
  served = a;
  quietRefresh(a);
  timer = setInterval(() => quietRefresh(a), POLL_MS);
}

/** One more (+1) or one fewer (-1) panel watching. */
export function countSubscriber(delta: 1 | -1): void {
  subscribers += delta;
  evaluatePolling();
}

/** Re-evaluates polling and fires the broker change notifier (activeBroker changed, a broker connected). */
export function refreshActiveBroker(): void {
  evaluatePolling();
  brokerChanged();
}

/** Stops the timer and forgets the watching panels. */
export function resetPolling(): void {
  stopPolling();
  subscribers = 0;
}
