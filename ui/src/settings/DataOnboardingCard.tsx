// The first-run card that asks for a free Polygon key before the shell shows. Skipping is
// always allowed: the charts run on demo data without a key. The key's text lives only in
// the settings object's memory copy; the backend keeps it in the keychain.
import { useRef, useState } from 'react';
import { insideShell, invoke } from '../bridge/bridge';
import { useOpener } from '../bridge/opener';
import { OpenProblem } from '../kit/OpenProblem';
import { updateSettings, useSettings } from './store';
import { markDataOnboarded } from './onboarding';
import './guide.css';
import './onboarding.css';

export const POLYGON_DOMAIN = 'polygon.io';
export const POLYGON_SIGNUP = `https://${POLYGON_DOMAIN}/dashboard/signup`;

export { ONBOARDED_KEY, isDataOnboarded, markDataOnboarded } from './onboarding';

export interface DataOnboardingCardProps {
  /** `polygon`: the card ends with a Polygon key that works, so stocks can be charted for real. */
  onDone: (how: { polygon: boolean }) => void;
}

type Phase = 'idle' | 'checking' | 'ok' | 'bad';

export default function DataOnboardingCard({ onDone }: DataOnboardingCardProps) {
  const [settings] = useSettings();
  const [text, setText] = useState(settings.polygonKey);
  const [phase, setPhase] = useState<Phase>('idle');
  const [message, setMessage] = useState('');
  const opener = useOpener();
  // Typing starts over; an answer to an older Connect must not overwrite that.
  const run = useRef(0);

  const complete = () => {
    markDataOnboarded();
    onDone({ polygon: phase === 'ok' });
  };

  const connect = async () => {
    const key = text.trim();
    if (!key) {
      setPhase('bad');
      setMessage('Paste your key, or skip for now.');
      return;
    }
    updateSettings({ polygonKey: key });
    if (!insideShell()) {
      setPhase('ok');
      setMessage('Saved. The desktop app verifies it live.');
      return;
    }
    const mine = ++run.current;
    setPhase('checking');
    setMessage('');
    await invoke('set_polygon_key', { key }).catch(() => {});
    let next: [Phase, string];
    try {
      const answer = String(await invoke<string>('probe_polygon'));
      next = [answer.startsWith('Connected') ? 'ok' : 'bad', answer];
    } catch {
      next = ['bad', 'Could not reach Polygon. Check the key or your connection.'];
    }
    if (mine !== run.current) return;
    setPhase(next[0]);
    setMessage(next[1]);
  };

  return (
    <div className="login">
      <div className="login-bg" aria-hidden="true" />
      <div className="login-card cd-card">
        <div className="login-brand">
          <svg
            className="login-mark"
            viewBox="0 0 24 24"
            width={26}
            height={26}
            fill="none"
            stroke="currentColor"
            strokeWidth={2}
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <polyline points="3 16 8 11 12 14 20 6" />
            <line x1="3" y1="20" x2="21" y2="20" />
          </svg>
          <span className="login-word">lodestone</span>
        </div>
        <h1 className="login-title">Connect live market data</h1>
        <p className="login-sub">
          Optional. lodestone runs on demo data out of the box. Add a <b>free</b> Polygon key for real stocks, ETFs, FX
          &amp; crypto. No credit card.
        </p>
        <details className="cd-guide">
          <summary>How do I get a free key?</summary>
          <ol>
            <li>
              Click <b>Get a free key →</b> to open {POLYGON_DOMAIN}. Sign up free (no credit card).
            </li>
            <li>
              Copy your <b>API key</b> from the Polygon dashboard.
            </li>
            <li>
              Paste it in the box below and hit <b>Connect</b>.
            </li>
          </ol>
        </details>
        <div className="login-field">
          <div className="cd-row">
            <label htmlFor="cd-polygon-key">Polygon key</label>
            <button type="button" className="login-link" onClick={() => opener.open(POLYGON_SIGNUP)}>
              Get a free key →
            </button>
          </div>
          <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
          <input
            id="cd-polygon-key"
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder="paste your Polygon key"
            value={text}
            onChange={(e) => {
              run.current++;
              setText(e.target.value);
              setPhase('idle');
            }}
          />
        </div>
        {phase === 'ok' && <div className="cd-ok">✓ {message}</div>}
        {phase === 'bad' && (
          <div className="login-error" role="alert">
            {message}
          </div>
        )}
        {phase === 'ok' ? (
          <button type="button" className="login-submit" onClick={complete}>
            Start charting →
          </button>
        ) : (
          <button type="button" className="login-submit" disabled={phase === 'checking'} onClick={() => void connect()}>
            {phase === 'checking' ? (
              <>
                <span className="login-spinner" aria-hidden="true" />
                Checking…
              </>
            ) : (
              'Connect'
            )}
          </button>
        )}
        <button type="button" className="login-guest" onClick={complete}>
          Skip for now, use demo data →
        </button>
        <p className="login-note">
          Change this anytime in Settings → Market data. Real CME futures (Databento) live there too.
        </p>
      </div>
    </div>
  );
}
