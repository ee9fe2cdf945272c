// The interface's side of the tastytrade connection outside the order router: the browser
// sign-in wait, the crypto pairs it adds to the catalogue, and the quote cache that the
// quick-trade box and the synthetic book read.
import { insideShell, invoke, listen, type Unlisten } from '../../bridge/bridge';
import { setExtraInstruments, type Instrument } from '../../market/instruments';
import { errorText } from '../../trading/orders';

/** The payload of "oauth-result". */
export interface SignInResult {
  provider: string;
  ok: boolean;
  error?: string;
}

/** How long a browser sign-in may take before the wait gives up. */
export const SIGN_IN_WAIT_MS = 310_000;
export const QUOTE_FRESH_MS = 15_000;

/** Whether a provider's sign-in is stored and usable; a failed check counts as no. */
export async function oauthConnected(provider: string): Promise<boolean> {
  try {
    return (await invoke<unknown>('oauth_connected', { provider })) === true;
  } catch {
    return false;
  }
}

/**
 * Opens the provider's sign-in page in the browser and waits for its outcome. Never fails:
 * any failure, and no answer within the wait, is a result that is not ok.
 */
export async function oauthSignIn(provider: string): Promise<SignInResult> {
  let off: Unlisten = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const done = () => {
    off();
    if (timer !== undefined) clearTimeout(timer);
  };
  try {
    const url = await invoke<string>('oauth_begin', { provider });
    const outcome = new Promise<SignInResult>((resolve) => {
      off = listen<SignInResult>('oauth-result', (e) => {
        const p = e.payload;
        if (!p || typeof p !== 'object' || p.provider !== provider) return;
        done();
        resolve(p);
      });
      timer = setTimeout(() => {
        done();
        resolve({ provider, ok: false, error: 'timed out waiting for the sign-in' });
      }, SIGN_IN_WAIT_MS);
    });
    await invoke('open_external', { url });
    return await outcome;
  } catch (e) {
    done();
    return { provider, ok: false, error: errorText(e) };
  }
}

interface CryptoPair {
  symbol?: unknown;
  tick?: unknown;
}

export function cryptoInstrument(p: CryptoPair): Instrument {
  const symbol = String(p.symbol ?? '');
  const tick = typeof p.tick === 'number' && p.tick > 0 ? p.tick : 0.01;
  return {
    symbol,
    name: `${symbol.split('/')[0]} spot`,
    dbSymbol: `tt:${symbol}`,
    group: 'Crypto · tastytrade',
    tick,
    pv: 1,
    unit: 'contract',
    step: 0.0001,
  };
}

/** Puts tastytrade's crypto pairs into the catalogue (none while not signed in). Never fails. */
export async function loadTastyCrypto(): Promise<void> {
  if (!insideShell()) return;
  try {
    if (!(await oauthConnected('tastytrade'))) {
      setExtraInstruments([]);
      return;
    }
    const pairs = await invoke<unknown>('tasty_crypto_instruments');
    if (!Array.isArray(pairs)) return;
    const list = (pairs as CryptoPair[]).map(cryptoInstrument);
    list.sort((a, b) => a.symbol.localeCompare(b.symbol));
    setExtraInstruments(list);
  } catch {
    // the catalogue keeps what it had
  }
}

// ---- quote cache ---------------------------------------------------------------------------

interface Cached {
  bid: number;
  ask: number;
  at: number;
}
const quotes = new Map<string, Cached>();
let quoteListener: Unlisten | null = null;

const usable = (bid: unknown, ask: unknown): boolean =>
  typeof bid === 'number' && typeof ask === 'number' && bid > 0 && ask > bid && Number.isFinite(ask);

/** The latest usable quote of a symbol when it arrived within the last 15 s. */
export function tastyQuote(symbol: string): { bid: number; ask: number } | undefined {
  // One listener for the window's life, registered by the first lookup.
  quoteListener ??= listen<{ symbol?: unknown; bid?: unknown; ask?: unknown }>('tasty-quote', (e) => {
    const p = e.payload;
    if (!p || typeof p.symbol !== 'string' || !usable(p.bid, p.ask)) return;
    quotes.set(p.symbol, { bid: p.bid as number, ask: p.ask as number, at: Date.now() });
  });
  const q = quotes.get(symbol);
  if (!q || Date.now() - q.at > QUOTE_FRESH_MS) return undefined;
  return { bid: q.bid, ask: q.ask };
}

/** For tests: drop the cache and its listener. */
export function resetQuotesForTests(): void {
  quoteListener?.();
  quoteListener = null;
  quotes.clear();
}
