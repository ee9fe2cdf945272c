import { describe, expect, it, vi } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { MAX_FILE_BYTES } from './schema';
import { BACKUP_KEY } from './storage';
import { DAY1, setUpBrokerHarness } from './testkit';

const settings: SettingsBag = { paperFees: false };
const { mk } = setUpBrokerHarness(
  () => settings,
  () => DAY1,
);

/** A state with a history, and its exported text. */
function exported() {
  const m = mk();
  m.add({ name: 'Apex 50K #1', firm: 'Apex', rules: { startBalance: 50000, trailingDrawdown: 2500 } });
  m.trade('ES', 'buy', 1, 100);
  m.trade('ES', 'sell', 1, 101);
  m.placeOrder('ES', 'buy', 1, 99, 'limit');
  return { m, text: m.exportJSON() };
}

type Edit = (d: Record<string, any>) => unknown; // eslint-disable-line @typescript-eslint/no-explicit-any
const edit = (text: string, fn: Edit) => {
  const d = JSON.parse(text);
  fn(d);
  return JSON.stringify(d);
};
const book0 = (d: Record<string, any>) => d.brokers[d.metas[0].id]; // eslint-disable-line @typescript-eslint/no-explicit-any

describe('import', () => {
  it('a valid export round-trips', () => {
    const { text } = exported();
    const other = mk();
    expect(other.importJSON(text)).toBe(true);
    expect(JSON.parse(other.exportJSON())).toEqual(JSON.parse(text));
  });

  const refused: [string, (text: string) => string][] = [
    ['not JSON', () => 'not json {'],
    ['no accounts', () => '{"metas": []}'],
    ['over 5 MiB', (t) => t.replace('{', `{"pad": "${' '.repeat(MAX_FILE_BYTES)}",`)],
    ['a NaN price (as text)', (t) => edit(t, (d) => (d.pending[0].price = 'NaN'))],
    ['a non-finite price', (t) => t.replace(/"price": 99/, '"price": 1e999')],
    ['a zero price', (t) => edit(t, (d) => (d.pending[0].price = 0))],
    ['an unknown side', (t) => edit(t, (d) => (d.pending[0].side = 'short'))],
    ['an unknown kind', (t) => edit(t, (d) => (d.pending[0].kind = 'market'))],
    ['an unknown member', (t) => edit(t, (d) => (d.metas[0].extra = 1))],
    ['a long name', (t) => edit(t, (d) => (d.metas[0].name = 'x'.repeat(201)))],
    ['501 ledger entries', (t) => edit(t, (d) => (book0(d).ledger = Array(501).fill(book0(d).ledger[0])))],
    ['a pair that is not [text, value]', (t) => edit(t, (d) => (d.peak = [[1, 2]]))],
    ['__proto__ members', (t) => t.replace('"metas"', '"__proto__": {"polluted": "yes"}, "metas"')],
    ['__proto__ in a record', (t) => t.replace('"rules": {', '"rules": {"__proto__": {"polluted": "yes"}, ')],
    ['a __proto__ account id', (t) => t.replaceAll(JSON.parse(t).metas[0].id, '__proto__')],
    ['a constructor book', (t) => edit(t, (d) => (d.brokers.constructor = book0(d)))],
  ];
  it.each(refused)('refuses %s and changes nothing', (_name, make) => {
    const { text } = exported();
    const bad = make(text);
    const m = mk();
    m.add({ name: 'Mine', rules: { startBalance: 1234 } });
    const before = m.exportJSON();
    const storedBefore = localStorage.getItem(BACKUP_KEY);
    expect(m.importJSON(bad)).toBe(false);
    expect(m.exportJSON()).toBe(before);
    expect(localStorage.getItem(BACKUP_KEY)).toBe(storedBefore);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('an invalid backup is never offered nor restored', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { text } = exported();
    const m = mk();
    m.reset(m.getActiveId());
    const bad = edit(text, (d) => (d.pending[0].side = 'sideways'));
    localStorage.setItem(BACKUP_KEY, bad);
    expect(m.backupInfo()).toBeUndefined();
    const before = m.exportJSON();
    expect(m.restoreBackup()).toBe(false);
    expect(m.exportJSON()).toBe(before);
    localStorage.setItem(BACKUP_KEY, text);
    expect(m.backupInfo()).toEqual({ accounts: 2, trades: 1 });
  });
});
