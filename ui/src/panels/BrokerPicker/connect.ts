// What the connect cards share: the key-pair settings of Alpaca and Kraken, the common
// disconnect routine and the connection check.

import { insideShell, invoke } from '../../bridge/bridge';
import type { Settings } from '../../settings/store';
import { errorText } from '../../trading/orders';

export const NEEDS_DESKTOP = 'Connecting a broker needs the desktop app, not the browser preview.';
export const CONN_CHANGED = 'lodestone:broker-conn-changed';

const money = (v: unknown) =>
  new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' }).format(
    typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0,
  );

export interface KeyPairSettings {
  id: 'alpaca' | 'kraken';
  title: string;
  subtitle: string;
  check: string;
  credentials: string;
  account: string;
  disconnect: string;
  keyLabel: string;
  keyPlaceholder: (flag: boolean) => string;
  secretLabel: string;
  secretPlaceholder: string;
  flag: { arg: 'paper' | 'demo'; label: string; where: 'above' | 'below' };
  useLabel: string;
  summary: (rec: Record<string, unknown>, flag: boolean) => string;
}

export const KEY_PAIR: Record<'alpaca' | 'kraken', KeyPairSettings> = {
  alpaca: {
    id: 'alpaca',
    title: 'Connect Alpaca',
    subtitle: 'Stocks and crypto through your Alpaca API keys.',
    check: 'alpaca_connected',
    credentials: 'set_alpaca_creds',
    account: 'alpaca_account',
    disconnect: 'alpaca_disconnect',
    keyLabel: 'API Key ID',
    keyPlaceholder: (paper) => (paper ? 'PK…' : 'AK…'),
    secretLabel: 'Secret Key',
    secretPlaceholder: 'paste your secret',
    flag: { arg: 'paper', label: 'Paper account', where: 'above' },
    useLabel: 'Use Alpaca',
    summary: (r, paper) =>
      `Connected · ${(r.paper ?? paper) ? 'Paper' : 'Live'} · equity ${money(r.equity)} · buying power ${money(r.buying_power)}`,
  },
  kraken: {
    id: 'kraken',
    title: 'Connect Kraken Futures',
    subtitle: 'Crypto perpetuals through your Kraken Futures API keys.',
    check: 'kraken_connected',
    credentials: 'set_kraken_creds',
    account: 'kraken_account',
    disconnect: 'kraken_disconnect',
    keyLabel: 'API Key',
    keyPlaceholder: () => 'paste your public key',
    secretLabel: 'API Secret',
    secretPlaceholder: 'paste your private key',
    flag: { arg: 'demo', label: 'Demo environment', where: 'below' },
    useLabel: 'Use Kraken',
    summary: (r, demo) =>
      `Connected · ${demo ? 'Demo' : 'Live'} · equity ${money(r.equity)} · available margin ${money(r.available_margin)}`,
  },
};

/**
 * The common disconnect routine: the optional first step, then the disconnect command;
 * whatever it answers the broker stops being the active one and the shell hears of it.
 * The command's failure text is returned so the card can show that the keys are still stored.
 */
export async function disconnectBroker(
  update: (patch: Partial<Settings>) => void,
  command: string,
  args: Record<string, unknown> = {},
  first?: () => Promise<void> | void,
): Promise<string | undefined> {
  let failure: string | undefined;
  try {
    await first?.();
    if (insideShell()) await invoke(command, args);
  } catch (e) {
    failure = errorText(e);
  }
  update({ activeBroker: 'paper' });
  window.dispatchEvent(new Event(CONN_CHANGED));
  return failure;
}

/** Whether the saved connection works; a failure, or the browser preview, counts as not connected. */
export async function checkConnection(command: string): Promise<boolean> {
  if (!insideShell()) return false;
  try {
    return (await invoke<unknown>(command)) === true;
  } catch {
    return false;
  }
}
