// The connect card of the brokers that sign in through their own web page (tastytrade,
// Coinbase): lodestone opens the page in the browser and waits for the outcome, so it never
// sees the password. A wait still running when the card is left goes on; its outcome
// reaches the shell through "oauth-result".
import { useEffect, useState } from 'react';
import { brokerInfo } from '../../brokers/list';
import { loadTastyCrypto, oauthConnected } from '../../brokers/tastytrade/api';
import { SIGN_IN_WAITING, useSignIn } from '../../brokers/tastytrade/useSignIn';
import { insideShell, invoke } from '../../bridge/bridge';
import { useSettings } from '../../settings/store';
import { CardFrame, type CardActions, type ResultLine } from './CardFrame';
import { disconnectBroker, NEEDS_DESKTOP } from './connect';

export type SignInProvider = 'tastytrade' | 'coinbase';

export const SIGN_IN_CARDS: Record<SignInProvider, { title: string; blurb: string }> = {
  tastytrade: {
    title: 'Log in with tastytrade',
    blurb:
      "Stocks and futures on your tastytrade account. You sign in on tastytrade's own page; lodestone never sees your password.",
  },
  coinbase: {
    title: 'Log in with Coinbase',
    blurb:
      "Crypto on your Coinbase account (US-legal spot). You sign in on Coinbase's own page; lodestone never sees your password.",
  },
};

const CONNECTED = 'Connected. Your session is held securely in the OS keychain.';

export function SignInCard({ provider, onBack, onClose }: { provider: SignInProvider } & CardActions) {
  const [, update] = useSettings();
  const { title, blurb } = SIGN_IN_CARDS[provider];
  const info = brokerInfo(provider);
  const [state, setState] = useState<'checking' | 'connected' | 'disconnected'>(() =>
    insideShell() ? 'checking' : 'disconnected',
  );
  const signIn = useSignIn(provider);
  const [result, setResult] = useState<ResultLine | null>(null);

  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    void oauthConnected(provider).then((ok) => live && setState(ok ? 'connected' : 'disconnected'));
    return () => {
      live = false;
    };
  }, [provider]);

  const connect = async () => {
    if (!insideShell()) {
      setResult({ ok: false, text: NEEDS_DESKTOP });
      return;
    }
    setResult(null);
    if (await signIn.start()) {
      setState('connected');
      setResult({ ok: true, text: CONNECTED });
      update({ activeBroker: provider });
      if (provider === 'tastytrade') void loadTastyCrypto();
    }
  };
  // The last sign-in's failure, whichever screen started it; moot once connected.
  const shownResult =
    result ?? (signIn.error !== null && state !== 'connected' ? { ok: false, text: signIn.error } : null);

  const disconnect = async () => {
    // Streams first, so nothing keeps using the session that is being removed.
    const streams = async () => {
      if (provider !== 'tastytrade') return;
      await invoke('tasty_stream_shutdown').catch(() => {});
      await invoke('tasty_options_stream_stop').catch(() => {});
    };
    await streams();
    await disconnectBroker(update, 'oauth_disconnect', { provider });
    setState('disconnected');
    setResult(null);
  };

  return (
    <CardFrame
      broker={info}
      title={title}
      subtitle={blurb}
      checking={state === 'checking'}
      result={shownResult}
      onBack={onBack}
    >
      {state === 'connected' ? (
        <div className="bp-connected">
          {!shownResult && <p className="bp-ok">{CONNECTED}</p>}
          <div className="bp-actions">
            <button type="button" className="bp-danger" onClick={() => void disconnect()}>
              Disconnect
            </button>
            <button
              type="button"
              className="bp-primary"
              onClick={() => {
                update({ activeBroker: provider });
                onClose();
              }}
            >
              {`Use ${info?.name ?? provider}`}
            </button>
          </div>
        </div>
      ) : state === 'disconnected' ? (
        <div className="bp-actions">
          <button type="button" className="bp-primary" disabled={signIn.busy} onClick={() => void connect()}>
            {signIn.busy ? SIGN_IN_WAITING : title}
          </button>
        </div>
      ) : null}
    </CardFrame>
  );
}
