// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const listeners = new Map<string, (e: unknown) => void>();
vi.mock('../bridge/bridge', () => ({
  listen: (name: string, h: (e: unknown) => void) => (listeners.set(name, h), () => {}),
}));
const loadTastyCrypto = vi.fn(async () => {});
vi.mock('../brokers/tastytrade/api', () => ({ loadTastyCrypto, tastyQuote: () => undefined }));
const resubscribeAll = vi.fn();
vi.mock('../market/livefeed', () => ({ resubscribeAll }));

afterEach(() => vi.clearAllMocks());

describe('shell reaction to sign-in outcomes', () => {
  it('loads the crypto pairs at start and on every outcome, restarting live data and charts', async () => {
    const { installTastyShell } = await import('./tastyWiring');
    const { dataEpoch } = await import('./dataWiring');
    installTastyShell();
    installTastyShell();
    expect(loadTastyCrypto).toHaveBeenCalledTimes(1);
    const before = dataEpoch.get();
    listeners.get('oauth-result')!({ payload: { provider: 'coinbase', ok: false } });
    expect(loadTastyCrypto).toHaveBeenCalledTimes(2);
    expect(resubscribeAll).toHaveBeenCalledTimes(1);
    expect(dataEpoch.get()).toBe(before + 1);
  });
});
