// @vitest-environment jsdom
// A trading day driven through the paper broker's public interface, reloaded from storage.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

type Broker = typeof import('./index');

async function load(): Promise<{ pb: Broker; notices: [string, string][] }> {
  vi.resetModules();
  const notify = await import('../../alerts/notify');
  const notices: [string, string][] = [];
  notify.onNotify((t, x) => notices.push([t, x]));
  return { pb: await import('./index'), notices };
}

const cents = (v: number | undefined) => Math.round((v ?? NaN) * 100) / 100;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('lodestone.settings', JSON.stringify({ paperBalance: '50000', paperFees: true }));
  vi.useFakeTimers({ now: new Date(2026, 11, 7, 9, 30) });
});
afterEach(() => {
  vi.useRealTimers();
});

it('a trading day on the paper account: bracket, moved stop, flatten, lockout and reload', async () => {
  const { pb, notices } = await load();
  const paper = pb.ActivePaper;
  const id = pb.paperAccounts.getActiveId();
  pb.paperAccounts.update(id, {
    name: 'Eval',
    rules: { trailingDrawdown: 2000, dailyLossLimit: 1500, lockOnLoss: true },
  });
  const figures = () => {
    const s = paper.view()?.summary;
    return [cents(s?.balance), cents(s?.equity), cents(s?.realizedPnl)];
  };

  // Opening tick, then a resting buy limit with an attached exit pair.
  paper.mark('ES', 5000);
  const entry = paper.placeOrder('ES', 'buy', 2, 4990, 'limit');
  paper.setOrderBracket(entry, 'tp', 5010);
  paper.setOrderBracket(entry, 'sl', 4980);
  paper.mark('ES', 4995);
  expect(paper.position('ES').qty).toBe(0);

  // The price moves through the limit: filled at 4990 as maker, exits armed.
  paper.mark('ES', 4989);
  expect(paper.position('ES')).toMatchObject({ qty: 2, avg: 4990 });
  expect(paper.pendingFor('ES').map((o) => [o.kind, o.price, o.qty])).toEqual([
    ['limit', 5010, 2],
    ['stop', 4980, 2],
  ]);
  expect(figures()).toEqual([49995, 49895, -5]);

  // Move the stop; a stop above the market would fill at once and is refused.
  expect(paper.setStop('ES', 4985)).toBe(true);
  expect(paper.setStop('ES', 4990)).toBe(false);
  expect(notices.at(-1)?.[0]).toBe('Order not moved');
  expect(paper.pendingFor('ES').map((o) => o.price)).toEqual([5010, 4985]);

  // Target reached: +20 points on 2 contracts at $50.
  paper.mark('ES', 5010);
  expect(paper.position('ES').qty).toBe(0);
  expect(paper.pendingFor('ES')).toEqual([]);
  expect(figures()).toEqual([51990, 51990, 1990]);

  // A market short, marked against, then flattened.
  paper.trade('ES', 'sell', 1, 5008);
  paper.mark('ES', 5012);
  expect(figures()).toEqual([51987.5, 51787.5, 1987.5]);
  paper.flatten('ES', 5012);
  expect(figures()).toEqual([51785, 51785, 1785]);

  // A long that runs into the trailing drawdown: flattened at the mark and locked.
  paper.trade('ES', 'buy', 3, 5012);
  paper.mark('ES', 4998);
  expect(paper.position('ES').qty).toBe(0);
  expect(figures()).toEqual([49670, 49670, -330]);
  expect(paper.view()?.locked).toEqual({ reason: 'drawdown' });
  expect(paper.trade('ES', 'buy', 1, 4998)).toBe(false);
  expect(notices.at(-1)).toEqual([
    'Order blocked',
    'Account "Eval" is locked: drawdown breached. Flat until a new session or a reset.',
  ]);

  // Close the window and open it again: the state comes back from storage.
  window.dispatchEvent(new Event('pagehide'));
  pb.paperAccounts.dispose();
  const again = (await load()).pb;
  const view = again.ActivePaper.view();
  expect(view?.meta.name).toBe('Eval');
  expect(view?.locked).toEqual({ reason: 'drawdown' });
  expect(again.ActivePaper.openSymbols()).toEqual([]);
  expect([cents(view?.summary.balance), cents(view?.summary.equity), cents(view?.summary.realizedPnl)]).toEqual([
    49670, 49670, -330,
  ]);
  // Each trade net of its own fees, with the balance the account had right after it.
  expect(again.ActivePaper.ledger().map((r) => [cents(r.pnl), cents(r.fees), cents(r.balanceAfter)])).toEqual([
    [-2115, 15, 49670],
    [-205, 5, 51785],
    [1990, 10, 51990],
  ]);
  expect(again.ActivePaper.trade('ES', 'buy', 1, 4998)).toBe(false);

  // After midnight the day's lock lifts, but the trailing drawdown is still breached
  // against the peak: the account locks again until it is reset.
  vi.setSystemTime(new Date(2026, 11, 8, 0, 0, 5));
  again.ActivePaper.mark('ES', 5001);
  expect(again.ActivePaper.view()?.locked).toEqual({ reason: 'drawdown' });
  again.paperAccounts.reset(id);
  expect(again.ActivePaper.trade('ES', 'buy', 1, 5001)).toBe(true);
  expect([cents(again.ActivePaper.view()?.summary.balance), again.ActivePaper.view()?.tradesToday]).toEqual([
    49997.5, 1,
  ]);
  again.paperAccounts.dispose();
});
