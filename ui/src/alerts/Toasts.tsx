// The toast host of the main window: bus notices and fired price alerts become toasts at
// the bottom right (newest at the bottom, each for 9 s), desktop notifications and, for
// alerts, the chime. Titles and texts often carry outside data (symbols, broker messages)
// and are rendered as text only, never as markup.
import { Bell } from 'lucide-react';
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { alertEngine, alertNotice, priceDecimals, type PriceAlert } from './alerts';
import { playAlertChime } from './chime';
import { askNotificationPermission, desktopNotify } from './desktopNotify';
import { setPriceAlertCheck } from '../market/livefeed';
import { damageNotice, damageSeen, notSavedNotice, notSavedSeen, onDamagedStore, onNotSaved } from '../kit/persist';
import { routeNotices, setChime, setDesktopSender, ToastQueue, type Toast } from './notify';
import './toasts.css';

/** Title and text of a fired alert, its level written with the instrument's tick decimals. */
export function firedAlertNotice(a: Pick<PriceAlert, 'symbol' | 'price'>): { title: string; text: string } {
  return alertNotice(a, priceDecimals(a.symbol));
}

export function ToastList({ toasts, onDismiss }: { toasts: readonly Toast[]; onDismiss: (key: number) => void }) {
  if (toasts.length === 0) return null;
  return (
    <div className="al-toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div className="al-toast" key={t.key}>
          <span className="al-toast-bell" aria-hidden="true">
            <Bell size={15} strokeWidth={1.8} />
          </span>
          <div className="al-toast-body">
            <div className="al-toast-title">{t.title}</div>
            <div className="al-toast-sub">{t.text}</div>
          </div>
          <button
            type="button"
            className="al-toast-x"
            title="Dismiss"
            aria-label="Dismiss"
            onClick={() => onDismiss(t.key)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

const NO_TOASTS: readonly Toast[] = Object.freeze([]);

/**
 * The toasts of a window that is not the main one (a detached chart): the outcomes of its
 * own order actions, told on its bus, each for 9 s. Alerts, their chime and desktop
 * notifications stay with the main window's host.
 */
export function WindowToasts() {
  return useToastHost((q) => routeNotices({ toasts: q }));
}

/**
 * A toast host: one queue per run of the effect, so a host shown again starts a fresh queue
 * rather than reusing one whose timers were cancelled. `start` wires the queue and returns
 * what undoes it.
 */
function useToastHost(start: (q: ToastQueue) => () => void) {
  const [queue, setQueue] = useState<ToastQueue | null>(null);
  const subscribe = useCallback((l: () => void) => (queue ? queue.subscribe(l) : () => {}), [queue]);
  const toasts = useSyncExternalStore(subscribe, () => queue?.list() ?? NO_TOASTS);
  useEffect(() => {
    const q = new ToastQueue();
    setQueue(q);
    const stop = start(q);
    return () => {
      stop();
      q.close();
    };
    // The host wires its queue once; `start` is fixed for its life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return <ToastList toasts={toasts} onDismiss={(k) => queue?.dismiss(k)} />;
}

export default function Toasts() {
  return useToastHost((q) => {
    void askNotificationPermission();
    setDesktopSender((title, text) => desktopNotify(title, text));
    setChime(() => playAlertChime());
    // Trades of watched instruments reach the alerts through the live-price layer.
    setPriceAlertCheck((symbol, price) => alertEngine.check(symbol, price));
    const stop = routeNotices<PriceAlert>({
      toasts: q,
      onAlertFire: (l) => alertEngine.onFire(l),
      alertText: firedAlertNotice,
    });
    // Stored data found damaged, or a change storage would not take (as the window loaded,
    // or since): a toast, counted as seen once it has run its time or was dismissed, not
    // when this host is taken down early.
    const storeToasts = new Map<number, () => void>();
    const stopSeen = q.subscribe(() => {
      const shown = new Set(q.list().map((t) => t.key));
      for (const [toastKey, seen] of storeToasts)
        if (!shown.has(toastKey)) {
          storeToasts.delete(toastKey);
          seen();
        }
    });
    const toast = (n: { title: string; text: string }, seen: () => void) => {
      const t = q.push(n.title, n.text);
      if (t) storeToasts.set(t.key, seen);
    };
    const stopDamage = onDamagedStore((key, copied) => toast(damageNotice(key, copied), () => damageSeen(key)));
    const stopNotSaved = onNotSaved((key, why) => toast(notSavedNotice(key, why), () => notSavedSeen(key)));
    return () => {
      stopNotSaved();
      stopDamage();
      stopSeen();
      stop();
    };
  });
}
