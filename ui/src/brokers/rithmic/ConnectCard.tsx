// The Rithmic connect card of the broker picker. The password lives only in this card's
// state: sent once to the backend, which verifies it and keeps it in the OS keychain; it is
// cleared after a connect and kept after a refusal so the user can try again.
import { useEffect, useState } from 'react';
import { insideShell, invoke } from '../../bridge/bridge';
import { useSettings } from '../../settings/store';
import { errorText } from '../../trading/orders';
import { NOTICE, OMNE_IMAGE, PLATFORM_IMAGE } from './attribution';
import { rithmicConnected } from './tracker';
import { switchedLogin } from './login';
import './rithmic.css';

export const NEEDS_DESKTOP = 'Connecting a broker needs the desktop app, not the browser preview.';
export const CONN_CHANGED = 'lodestone:broker-conn-changed';
/** Systems offered once certified; shown disabled when the gateway does not list them. */
export const LATER_SYSTEMS = ['Rithmic 01', 'Rithmic 04 Colo', 'Rithmic Paper Trading'];
/** What the card says when this build was made without a Rithmic gateway address. */
export const NO_GATEWAY =
  'This build of lodestone has no Rithmic gateway, so it cannot connect to Rithmic. A build made with ' +
  "the gateway's address (your broker or Rithmic gives it) can.";

/** A build without a gateway address is told apart from a gateway that failed to answer. */
const noGateway = (error: string) => error.startsWith('no Rithmic gateway address is set');

export interface RithmicCardProps {
  onBack: () => void;
  onClose: () => void;
}

type Conn = 'checking' | boolean;

export default function RithmicConnectCard({ onBack, onClose }: RithmicCardProps) {
  const [, update] = useSettings();
  const shell = insideShell();
  const [conn, setConn] = useState<Conn>(shell ? 'checking' : false);
  const [systems, setSystems] = useState<string[]>([]);
  const [system, setSystem] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  // Why the systems could not be listed (the backend's own words), until a retry lists them.
  const [systemsError, setSystemsError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!shell) return;
    let live = true;
    void rithmicConnected().then((ok) => live && setConn(ok));
    return () => {
      live = false;
    };
  }, [shell]);

  useEffect(() => {
    if (!shell) return;
    let live = true;
    setSystemsError(null);
    invoke<unknown>('rithmic_systems').then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        const names = list.filter((s): s is string => typeof s === 'string' && s !== '');
        setSystems(names);
        setSystem((cur) => cur || names[0] || '');
      },
      (e) => {
        if (!live) return;
        const text = errorText(e);
        // The backend's own words are for the log when the card says them plainly.
        if (noGateway(text)) console.warn(`rithmic: ${text}`);
        setSystemsError(text);
      },
    );
    return () => {
      live = false;
    };
  }, [shell, attempt]);

  const connect = async () => {
    const id = user.trim();
    setResult(null);
    if (!insideShell()) {
      setResult({ ok: false, text: NEEDS_DESKTOP });
      return;
    }
    setBusy(true);
    try {
      await invoke('rithmic_connect', { user: id, password, system });
      // What every window tracked was another login's.
      switchedLogin();
      setPassword('');
      update({ activeBroker: 'rithmic' });
      window.dispatchEvent(new Event(CONN_CHANGED));
      setConn(true);
      setResult({ ok: true, text: `Connected to ${system}. Charts, depth and trading run on this connection.` });
    } catch (e) {
      setResult({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    if (insideShell()) {
      try {
        await invoke('rithmic_disconnect');
      } catch {
        // the form comes back either way
      }
    }
    switchedLogin();
    update({ activeBroker: 'paper' });
    window.dispatchEvent(new Event(CONN_CHANGED));
    setConn(false);
    setResult(null);
  };

  const later = LATER_SYSTEMS.filter((s) => !systems.includes(s));
  const form = (
    <>
      <ol className="bp-steps">
        <li>Use the login your broker or prop firm issued you for Rithmic.</li>
        <li>Sign in once with R | Trader first, so any agreements get signed.</li>
        <li>Pick the system that matches those credentials.</li>
      </ol>
      <form
        className="bp-form"
        autoComplete="off"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <label className="bp-field">
          <span>User ID</span>
          <input
            value={user}
            placeholder="your Rithmic user id"
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => setUser(e.target.value)}
          />
        </label>
        <label className="bp-field">
          <span>Password</span>
          <input
            type="password"
            value={password}
            autoComplete="new-password"
            spellCheck={false}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label className="bp-field">
          <span>System</span>
          <select value={system} onChange={(e) => setSystem(e.target.value)}>
            {systems.length === 0 && (
              <option value="">{systemsError === null ? 'Loading systems…' : 'No systems listed'}</option>
            )}
            {systems.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
            {later.map((s) => (
              <option key={`later-${s}`} value={`later:${s}`} disabled>
                {`${s} — after certification`}
              </option>
            ))}
          </select>
        </label>
        {systemsError !== null &&
          (noGateway(systemsError) ? (
            <div className="bp-result fail" role="alert">
              {NO_GATEWAY}
            </div>
          ) : (
            <div className="bp-result fail" role="alert">
              The systems could not be listed: {systemsError}{' '}
              <button type="button" className="bp-link" onClick={() => setAttempt((n) => n + 1)}>
                Try again
              </button>
            </div>
          ))}
        <div className="bp-actions">
          <button
            type="submit"
            className="bp-primary"
            disabled={busy || !user.trim() || !password || !system || system.startsWith('later:')}
          >
            {busy ? 'Connecting…' : 'Connect'}
          </button>
        </div>
      </form>
    </>
  );

  return (
    <div className="bp-card">
      <button type="button" className="bp-back" onClick={onBack}>
        ← All brokers
      </button>
      <div className="bp-card-head">
        <span className="bp-mono" style={{ background: '#3fa34d' }}>
          R
        </span>
        <div>
          <div className="bp-card-title">Connect Rithmic</div>
          <div className="bp-card-sub">
            Your credentials stay in your OS keychain, never in the app&apos;s files or on a server.
          </div>
        </div>
      </div>
      {conn === 'checking' && <p className="bp-checking">Checking your saved connection…</p>}
      {conn === true && (
        <div className="bp-connected">
          {!result && <p className="bp-ok">Connected. Your credentials are held securely in the OS keychain.</p>}
          <div className="bp-actions">
            <button type="button" className="bp-danger" onClick={() => void disconnect()}>
              Disconnect
            </button>
            <button type="button" className="bp-primary" onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      )}
      {conn === false && form}
      {result && <p className={result.ok ? 'bp-result ok' : 'bp-result fail'}>{result.text}</p>}
      <div className="bp-rithmic-attrib">
        <div className="bp-rithmic-logos">
          <img src={PLATFORM_IMAGE.src} alt={PLATFORM_IMAGE.alt} height={16} />
          <img src={OMNE_IMAGE.src} alt={OMNE_IMAGE.alt} height={13} />
        </div>
        <div className="bp-rithmic-notice">{NOTICE}</div>
      </div>
    </div>
  );
}
