// The key-pair connect card (Alpaca, Kraken). Key and secret live only in this card's state:
// sent once to the backend, which keeps them in the OS keychain, and cleared after a connect.
import { useEffect, useState } from 'react';
import { insideShell, invoke } from '../../bridge/bridge';
import { useOpener } from '../../bridge/opener';
import { OpenProblem } from '../../kit/OpenProblem';
import { brokerInfo } from '../../brokers/list';
import { useSettings } from '../../settings/store';
import { errorText } from '../../trading/orders';
import { CardFrame, type CardActions, type ResultLine } from './CardFrame';
import { checkConnection, disconnectBroker, NEEDS_DESKTOP, type GuidePart, type KeyPairSettings } from './connect';

const part = (p: GuidePart, i: number) => (typeof p === 'string' ? p : <b key={i}>{p.b}</b>);

export function KeyPairCard({ cfg, onBack, onClose }: { cfg: KeyPairSettings } & CardActions) {
  const [, update] = useSettings();
  const [connected, setConnected] = useState<boolean | 'checking'>(insideShell() ? 'checking' : false);
  const [changing, setChanging] = useState(false);
  const [flag, setFlag] = useState(true);
  const [key, setKey] = useState('');
  const [secret, setSecret] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ResultLine | null>(null);
  const opener = useOpener();

  useEffect(() => {
    let live = true;
    void checkConnection(cfg.check).then((ok) => live && setConnected(ok));
    return () => {
      live = false;
    };
  }, [cfg.check]);

  const connect = async () => {
    const k = key.trim();
    const s = secret.trim();
    if (!k || !s || busy) return;
    if (!insideShell()) {
      setResult({ ok: false, text: NEEDS_DESKTOP });
      return;
    }
    setBusy(true);
    setResult(null);
    try {
      // A declined live pair fails here ("live account not confirmed"), so no account of the
      // pair still stored is read and shown as if the new one had connected.
      await invoke(cfg.credentials, { key: k, secret: s, [cfg.flag.arg]: flag });
      const rec = await invoke<Record<string, unknown>>(cfg.account);
      update({ activeBroker: cfg.id });
      setKey('');
      setSecret('');
      setConnected(true);
      setChanging(false);
      setResult({ ok: true, text: cfg.summary(rec && typeof rec === 'object' ? rec : {}, flag) });
    } catch (e) {
      setResult({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    const failure = await disconnectBroker(update, cfg.disconnect);
    // A refused disconnect leaves the keys stored: say so and keep the connected view.
    if (failure !== undefined) setResult({ ok: false, text: failure });
    else {
      setConnected(false);
      setResult(null);
    }
  };

  const flagBox = (
    <label className="bp-flag">
      <input type="checkbox" checked={flag} onChange={(e) => setFlag(e.target.checked)} /> {cfg.flag.label}
    </label>
  );
  const form = (
    <form
      className="bp-form"
      autoComplete="off"
      onSubmit={(e) => {
        e.preventDefault();
        void connect();
      }}
    >
      {cfg.flag.where === 'above' && flagBox}
      <button type="button" className="bp-link" onClick={() => opener.open(cfg.guide.url)}>
        {cfg.guide.link}
      </button>
      <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
      <ol className="bp-steps">
        {cfg.guide.steps(flag).map((step, i) => (
          <li key={i}>{step.map(part)}</li>
        ))}
      </ol>
      <label className="bp-field">
        <span>{cfg.keyLabel}</span>
        <input
          value={key}
          placeholder={cfg.keyPlaceholder(flag)}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setKey(e.target.value)}
        />
      </label>
      <label className="bp-field">
        <span>{cfg.secretLabel}</span>
        <input
          type="password"
          value={secret}
          placeholder={cfg.secretPlaceholder}
          autoComplete="new-password"
          spellCheck={false}
          onChange={(e) => setSecret(e.target.value)}
        />
      </label>
      {cfg.flag.where === 'below' && flagBox}
      <div className="bp-actions">
        <button type="submit" className="bp-primary" disabled={busy || !key.trim() || !secret.trim()}>
          {busy ? 'Connecting…' : 'Connect'}
        </button>
        {changing && connected === true && (
          <button type="button" onClick={() => setChanging(false)}>
            Cancel
          </button>
        )}
      </div>
    </form>
  );
  const info = brokerInfo(cfg.id);
  return (
    <CardFrame
      broker={info}
      title={cfg.title}
      subtitle={cfg.subtitle}
      checking={connected === 'checking'}
      result={result}
      onBack={onBack}
    >
      {connected === true && !changing ? (
        <div className="bp-connected">
          {!result && <p className="bp-ok">Connected. Your keys are held securely in the OS keychain.</p>}
          <div className="bp-actions">
            <button
              type="button"
              onClick={() => {
                setChanging(true);
                setResult(null);
              }}
            >
              Use different keys
            </button>
            <button type="button" className="bp-danger" onClick={() => void disconnect()}>
              Disconnect
            </button>
            <button
              type="button"
              className="bp-primary"
              onClick={() => {
                update({ activeBroker: cfg.id });
                onClose();
              }}
            >
              {cfg.useLabel}
            </button>
          </div>
        </div>
      ) : connected === 'checking' ? null : (
        form
      )}
    </CardFrame>
  );
}
