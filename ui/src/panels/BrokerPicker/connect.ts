// What the connect cards share: the key-pair settings of Alpaca and Kraken, the common
// disconnect routine and the connection check.

import { insideShell, invoke } from '../../bridge/bridge';
import type { Settings } from '../../settings/store';
import { errorText } from '../../trading/orders';

export const NEEDS_DESKTOP = 'Connecting a broker needs the desktop app, not the browser preview.';
export const CONN_CHANGED = 'lodestone:broker-conn-changed';

// Whole dollars: the success line is a glance at the account, not a statement.
const money = (v: unknown) =>
  new Intl.NumberFormat('en-US', {
    style: 'currency',
    currency: 'USD',
    minimumFractionDigits: 0,
    maximumFractionDigits: 0,
  }).format(typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** A piece of a guide step: plain text, or a word set in bold. */
export type GuidePart = string | { b: string };

export interface KeyGuide {
  /** The link-styled button and the page it opens in the browser. */
  link: string;
  url: string;
  /** The numbered steps; the flag may change where they point. */
  steps: (flag: boolean) => GuidePart[][];
}

export const ALPACA_DASHBOARD = 'https://app.alpaca.markets/';
export const KRAKEN_KEY_HELP = 'https://support.kraken.com/hc/en-us/search?query=futures%20api%20key';
export const KRAKEN_DEMO_HOST = 'demo-futures.kraken.com';
export const KRAKEN_LIVE_HOST = 'futures.kraken.com';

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
  guide: KeyGuide;
  useLabel: string;
  summary: (rec: Record<string, unknown>, flag: boolean) => string;
}

export const KEY_PAIR: Record<'alpaca' | 'kraken', KeyPairSettings> = {
  alpaca: {
    id: 'alpaca',
    title: 'Connect Alpaca',
    subtitle:
      "Your keys are stored in your OS keychain, never in the app's files. Create them in the Alpaca dashboard (paper or live).",
    check: 'alpaca_connected',
    credentials: 'set_alpaca_creds',
    account: 'alpaca_account',
    disconnect: 'alpaca_disconnect',
    keyLabel: 'API Key ID',
    keyPlaceholder: (paper) => (paper ? 'PK…' : 'AK…'),
    secretLabel: 'Secret Key',
    secretPlaceholder: 'paste your secret',
    flag: { arg: 'paper', label: 'Paper account (recommended to start)', where: 'below' },
    guide: {
      link: 'Get your API keys →',
      url: ALPACA_DASHBOARD,
      steps: () => [
        ['On ', new URL(ALPACA_DASHBOARD).host, ', generate an API key (paper or live, matching the box below).'],
        ['Copy the ', { b: 'Key ID' }, ' and ', { b: 'Secret' }, '.'],
        ['Paste them below.'],
      ],
    },
    useLabel: 'Use Alpaca',
    // The account answers for the mode in force, which a declined live pair leaves unchanged:
    // the line names that mode, never the box.
    summary: (r) =>
      `Connected · ${r.paper === true ? 'Paper' : 'Live'} · equity ${money(r.equity)} · buying power ${money(r.buying_power)}`,
  },
  kraken: {
    id: 'kraken',
    title: 'Connect Kraken Futures',
    subtitle: "Your keys stay in your OS keychain, never in the app's files or on a server.",
    check: 'kraken_connected',
    credentials: 'set_kraken_creds',
    account: 'kraken_account',
    disconnect: 'kraken_disconnect',
    keyLabel: 'API Key',
    keyPlaceholder: () => 'paste your public key',
    secretLabel: 'API Secret',
    secretPlaceholder: 'paste your private key',
    flag: { arg: 'demo', label: 'Demo account (virtual funds, works in the US)', where: 'above' },
    guide: {
      link: 'How to get your API key →',
      url: KRAKEN_KEY_HELP,
      steps: (demo) => [
        [
          'On ',
          demo ? KRAKEN_DEMO_HOST : KRAKEN_LIVE_HOST,
          ', sign up and open ',
          { b: 'Settings → API Keys' },
          ', create a key.',
        ],
        ['Give it ', { b: 'Trade' }, ' permission. Leave ', { b: 'Withdrawal' }, ' off.'],
        ['Paste the key and secret below. Demo and live use separate keys.'],
      ],
    },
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
