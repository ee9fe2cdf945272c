// The store's findings as notices, each with its dismiss button; the main window shows them
// in a strip above the top bar, the performance page at its head, with their own classes.
import { useSyncExternalStore } from 'react';
import { dismissStoreFindings, storeNoticesNow, subscribeStoreNotices } from './storeFindings';
import './storeNotices.css';

export function StoreNotices({ wrap, item, close }: { wrap?: string; item: string; close: string }) {
  const list = useSyncExternalStore(subscribeStoreNotices, storeNoticesNow);
  if (list.length === 0) return null;
  const items = list.map((n) => (
    <div className={item} role="status" key={n.ids.join('\n')}>
      <span>{n.text}</span>
      <button
        type="button"
        className={close}
        aria-label="Dismiss"
        title="Dismiss"
        onClick={() => dismissStoreFindings(n.ids)}
      >
        ×
      </button>
    </div>
  ));
  return wrap ? <div className={wrap}>{items}</div> : <>{items}</>;
}
