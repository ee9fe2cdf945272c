import { afterEach, describe, expect, it } from 'vitest';
import { AlertEngine } from './alerts';
import {
  TOAST_MS,
  ToastQueue,
  type ToastTimers,
  notify,
  onNotify,
  routeNotices,
  setChime,
  setDesktopSender,
  subscribeNotices,
} from './notify';

// Timers moved by hand.
function fakeClock() {
  let now = 0;
  let next = 1;
  const due = new Map<number, [number, () => void]>();
  const timers: ToastTimers = {
    set: (fn, ms) => {
      due.set(next, [now + ms, fn]);
      return next++;
    },
    clear: (h) => void due.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [h, [at, fn]] of [...due]) {
      if (at <= now) {
        due.delete(h);
        fn();
      }
    }
  };
  return { timers, advance, pending: () => due.size };
}

afterEach(() => {
  setDesktopSender(null);
  setChime(null);
});

describe('notification bus', () => {
  it('hands each notice to every listener until it unsubscribes, skipping a failing one', () => {
    const a: string[] = [];
    const b: string[] = [];
    const stopA = onNotify((t, x) => a.push(`${t}|${x}`));
    const stopBroken = onNotify(() => {
      throw new Error('broken');
    });
    const stopB = subscribeNotices((n) => b.push(`${n.title}|${n.text}`));
    notify('Order blocked', 'Size above limit');
    stopA();
    notify('Order not moved', '<img src=x>');
    stopB();
    stopBroken();
    notify('unheard', '');
    expect(a).toEqual(['Order blocked|Size above limit']);
    expect(b).toEqual(['Order blocked|Size above limit', 'Order not moved|<img src=x>']);
  });
});

describe('toasts', () => {
  it('leave after 9 s or when dismissed, keep their order, and stop their timers on close', () => {
    const clock = fakeClock();
    const q = new ToastQueue(clock.timers);
    let changes = 0;
    q.subscribe(() => changes++);
    const first = q.push('A', 'one')!;
    clock.advance(1000);
    const second = q.push('B', 'two')!;
    const third = q.push('C', 'three')!;
    expect(second.key).toBeGreaterThan(first.key);
    expect(q.list().map((t) => t.title)).toEqual(['A', 'B', 'C']);
    q.dismiss(third.key);
    clock.advance(TOAST_MS - 1000);
    expect(q.list().map((t) => t.title)).toEqual(['B']);
    clock.advance(1000);
    expect(q.list()).toEqual([]);
    expect(changes).toBe(6);
    q.push('D', 'four');
    q.close();
    expect(clock.pending()).toBe(0);
    expect(q.push('E', 'five')).toBeNull();
  });

  it('route bus notices to a toast and the desktop, and fired alerts also to the chime', () => {
    const clock = fakeClock();
    const q = new ToastQueue(clock.timers);
    const desktop: string[] = [];
    let chimes = 0;
    setDesktopSender((t, x) => {
      desktop.push(`${t}|${x}`);
      return Promise.reject(new Error('permission denied'));
    });
    setChime(() => {
      chimes++;
      throw new Error('no audio');
    });
    const alerts = new AlertEngine({ key: 'test.route.alerts', write: () => {} });
    const stop = routeNotices({
      toasts: q,
      onAlertFire: (l) => alerts.onFire(l),
      alertText: (a) => ({ title: `${a.symbol} price alert`, text: `crossed ${a.price.toFixed(3)}` }),
    });
    notify('Order blocked', 'Too large');
    alerts.setPrice('CL', 71);
    alerts.add('CL', 70);
    alerts.add('CL', 70.5);
    alerts.check('CL', 69);
    expect(q.list().map((t) => `${t.title}|${t.text}`)).toEqual([
      'Order blocked|Too large',
      'CL price alert|crossed 70.500',
      'CL price alert|crossed 70.000',
    ]);
    expect(desktop).toEqual(q.list().map((t) => `${t.title}|${t.text}`));
    expect(chimes).toBe(2);
    stop();
    notify('after', 'stop');
    expect(q.list()).toHaveLength(3);
    clock.advance(TOAST_MS);
    expect(q.list()).toEqual([]);
  });
});
