// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EMPTY_FORM, exportFileName, formMeta, formOf, formWarning, numberFrom, restoreText } from './form';

describe('account form', () => {
  it.each([
    ['$75,000', 75000],
    ['-500', 500],
    ['2500', 2500],
    ['abc', undefined],
    ['', undefined],
    ['0', undefined],
    ['1.2.3', undefined],
  ])('%j reads %s', (t, n) => expect(numberFrom(t)).toBe(n));

  it('"$75,000" creates 75,000; "abc" drawdown warns and sets no rule; junk max trades is silent', () => {
    const f = {
      ...EMPTY_FORM,
      name: ' Apex 50K #1 ',
      startBalance: '$75,000',
      trailingDrawdown: 'abc',
      maxTradesPerDay: 'lots',
    };
    expect(formWarning(f)).toBe('Not a number, ignored: trailing drawdown.');
    expect(formMeta(f)).toEqual({
      name: 'Apex 50K #1',
      copy: true,
      rules: { startBalance: 75000, profitTarget: 3000, lockOnLoss: false, lockOnTarget: false },
    });
    expect(formWarning({ ...EMPTY_FORM, maxTradesPerDay: 'lots' })).toBeUndefined();
    expect(formMeta({ ...EMPTY_FORM, name: 'x', startBalance: 'junk' })?.rules.startBalance).toBe(100000);
    expect(formMeta({ ...EMPTY_FORM, name: '  ' })).toBeUndefined();
  });

  it('loads an account back as plain text with off rules empty', () => {
    const f = formOf({
      id: 'a',
      name: 'N',
      firm: 'F',
      rules: { startBalance: 50000, dailyLossLimit: 1000 },
      copy: false,
    });
    expect(f).toMatchObject({
      startBalance: '50000',
      trailingDrawdown: '',
      dailyLossLimit: '1000',
      copy: false,
      editing: 'a',
    });
  });

  it('names the export by the UTC date and words the restore offer', () => {
    expect(exportFileName(new Date('2026-12-12T23:30:00-05:00'))).toBe('lodestone-accounts-2026-12-13.json');
    expect(restoreText({ accounts: 1, trades: 1 })).toEqual([' account with', ' closed trade']);
    expect(restoreText({ accounts: 2, trades: 0 })).toEqual([' accounts with', ' closed trades']);
  });
});
