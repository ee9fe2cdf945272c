// The account form's rules: numbers typed with "$" and "," read as plain numbers, fields
// that hold no number switch their rule off, and the export file's dated name.

import type { AccountRules } from '../../trading/risk';
import type { AccountMeta } from '../../trading/paper';

export interface AccountForm {
  name: string;
  firm: string;
  startBalance: string;
  trailingDrawdown: string;
  dailyLossLimit: string;
  profitTarget: string;
  maxTradesPerDay: string;
  lockOnLoss: boolean;
  lockOnTarget: boolean;
  copy: boolean;
  editing?: string;
}

export const EMPTY_FORM: AccountForm = {
  name: '',
  firm: '',
  startBalance: '50000',
  trailingDrawdown: '2500',
  dailyLossLimit: '',
  profitTarget: '3000',
  maxTradesPerDay: '',
  lockOnLoss: false,
  lockOnTarget: false,
  copy: true,
};

export const PRESETS = [25000, 50000, 100000, 150000, 250000];

/** Digits and "." only; a finite number above 0 counts, anything else means off. */
export function numberFrom(text: string): number | undefined {
  const n = Number(text.replace(/[^\d.]/g, ''));
  return text.replace(/[^\d.]/g, '') !== '' && Number.isFinite(n) && n > 0 ? n : undefined;
}

const WARNED: [keyof AccountForm, string][] = [
  ['startBalance', 'start balance'],
  ['trailingDrawdown', 'trailing drawdown'],
  ['dailyLossLimit', 'daily loss limit'],
  ['profitTarget', 'profit target'],
];

/** The warning under the fields, or undefined; "Max trades / day" is never warned about. */
export function formWarning(f: AccountForm): string | undefined {
  const bad = WARNED.filter(([k]) => (f[k] as string).trim() !== '' && numberFrom(f[k] as string) === undefined).map(
    ([, n]) => n,
  );
  return bad.length ? `Not a number, ignored: ${bad.join(', ')}.` : undefined;
}

/** The account the form describes, or undefined while the name is blank. */
export function formMeta(f: AccountForm): Omit<AccountMeta, 'id'> | undefined {
  const name = f.name.trim();
  if (!name) return undefined;
  const rules: AccountRules = {
    startBalance: numberFrom(f.startBalance) ?? 100000,
    lockOnLoss: f.lockOnLoss,
    lockOnTarget: f.lockOnTarget,
  };
  const dd = numberFrom(f.trailingDrawdown);
  const daily = numberFrom(f.dailyLossLimit);
  const target = numberFrom(f.profitTarget);
  const maxTrades = numberFrom(f.maxTradesPerDay);
  if (dd !== undefined) rules.trailingDrawdown = dd;
  if (daily !== undefined) rules.dailyLossLimit = daily;
  if (target !== undefined) rules.profitTarget = target;
  if (maxTrades !== undefined) rules.maxTradesPerDay = maxTrades;
  const meta: Omit<AccountMeta, 'id'> = { name, rules, copy: f.copy };
  if (f.firm.trim()) meta.firm = f.firm.trim();
  return meta;
}

/** The form loaded with an account: numbers as plain text, rules that are off as empty fields. */
export function formOf(m: AccountMeta): AccountForm {
  const t = (v: number | undefined) => (v === undefined ? '' : String(v));
  return {
    name: m.name,
    firm: m.firm ?? '',
    startBalance: t(m.rules.startBalance),
    trailingDrawdown: t(m.rules.trailingDrawdown),
    dailyLossLimit: t(m.rules.dailyLossLimit),
    profitTarget: t(m.rules.profitTarget),
    maxTradesPerDay: t(m.rules.maxTradesPerDay),
    lockOnLoss: !!m.rules.lockOnLoss,
    lockOnTarget: !!m.rules.lockOnTarget,
    copy: !!m.copy,
    editing: m.id,
  };
}

/** "lodestone-accounts-2026-12-12.json" by the UTC date. */
export const exportFileName = (now: Date = new Date()): string =>
  `lodestone-accounts-${now.toISOString().slice(0, 10)}.json`;

/** "A recoverable backup was found: …" pieces. */
export function restoreText(info: { accounts: number; trades: number }): [string, string] {
  return [` account${info.accounts > 1 ? 's' : ''} with`, ` closed trade${info.trades === 1 ? '' : 's'}`];
}
