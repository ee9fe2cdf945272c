// The browser sign-in card (Coinbase): the user signs in on the provider's own page; the
// backend receives the tokens and keeps them in the OS keychain. This card never sees a
// password or a token, only whether the sign-in worked.
import { useEffect, useRef, useState } from 'react';
import { insideShell, invoke, listen, type Unlisten } from '../../bridge/bridge';
import { brokerInfo } from '../../brokers/list';
import { useSettings } from '../../settings/store';
import { errorText } from '../../trading/orders';
import { CardFrame, type CardActions, type ResultLine } from './CardFrame';
import { disconnectBroker, NEEDS_DESKTOP, openLink } from './connect';

export const SIGN_IN_WAIT_MS = 310_000;
export const SIGNED_IN = 'Connected. Your session is held securely in the OS keychain.';
const TIMED_OUT = 'timed out waiting for the sign-in';

interface OauthResult {
  ok?: unknown;
  provider?: unknown;
  error?: unknown;
}

/**
 * Starts the sign-in and waits for the provider's answer. The subscription is made before
 * the sign-in starts so a quick answer cannot slip past; it ends with the answer, the time
 * limit or `cancel`.
 */
function signIn(provider: string, cancelled: () => boolean): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let done = false;
    let stop: Unlisten = () => {};
    const finish = (error?: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop();
      if (error === undefined) resolve();
      else reject(error);
    };
    stop = listen<OauthResult>('oauth-result', (e) => {
      const p = e.payload;
      if (!p || p.provider !== provider || cancelled()) return;
      if (p.ok === true) finish();
      else finish(typeof p.error === 'string' && p.error ? p.error : 'Sign-in failed.');
    });
    const timer = setTimeout(() => finish(TIMED_OUT), SIGN_IN_WAIT_MS);
    invoke<unknown>('oauth_begin', { provider }).then(
      (url) => {
        if (typeof url === 'string' && url && !done) openLink(url);
      },
      (e) => finish(errorText(e) || 'Sign-in failed.'),
    );
  });
}

/** Whether sign-in tokens are stored for the provider; a failure or the preview is a no. */
async function checkConnectionOf(provider: string): Promise<boolean> {
  if (!insideShell()) return false;
  try {
    return (await invoke<unknown>('oauth_connected', { provider })) === true;
  } catch {
    return false;
  }
}

export function SignInCard({
  provider,
  title,
  blurb,
  onBack,
  onClose,
}: { provider: string; title: string; blurb: string } & CardActions) {
  const [, update] = useSettings();
  const [connected, setConnected] = useState<boolean | 'checking'>(insideShell() ? 'checking' : false);
  const [waiting, setWaiting] = useState(false);
  const [result, setResult] = useState<ResultLine | null>(null);
  const gone = useRef(false);
  const info = brokerInfo(provider);

  useEffect(() => {
    gone.current = false;
    let live = true;
    void checkConnectionOf(provider).then((ok) => live && setConnected(ok));
    return () => {
      live = false;
      gone.current = true;
    };
  }, [provider]);

  const start = async () => {
    if (waiting) return;
    if (!insideShell()) {
      setResult({ ok: false, text: NEEDS_DESKTOP });
      return;
    }
    setWaiting(true);
    setResult(null);
    try {
      await signIn(provider, () => gone.current);
      if (gone.current) return;
      update({ activeBroker: provider });
      setConnected(true);
      setResult({ ok: true, text: SIGNED_IN });
    } catch (e) {
      if (!gone.current) setResult({ ok: false, text: errorText(e) || 'Sign-in failed.' });
    } finally {
      if (!gone.current) setWaiting(false);
    }
  };

  const disconnect = async () => {
    const failure = await disconnectBroker(update, 'oauth_disconnect', { provider });
    if (failure !== undefined) setResult({ ok: false, text: failure });
    else {
      setConnected(false);
      setResult(null);
    }
  };

  return (
    <CardFrame
      broker={info}
      title={title}
      subtitle={blurb}
      checking={connected === 'checking'}
      result={result}
      onBack={onBack}
    >
      {connected === true ? (
        <div className="bp-connected">
          {!result && <p className="bp-ok">{SIGNED_IN}</p>}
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
              Use {info?.name ?? provider}
            </button>
          </div>
        </div>
      ) : connected === 'checking' ? null : (
        <div className="bp-actions">
          <button type="button" className="bp-primary" disabled={waiting} onClick={() => void start()}>
            {waiting ? 'Waiting for the browser sign-in…' : title}
          </button>
        </div>
      )}
    </CardFrame>
  );
}
