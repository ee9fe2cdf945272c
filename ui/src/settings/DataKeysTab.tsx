// The settings dialog's Data tab: the Polygon and Databento keys (entered, tested, removed)
// and the custom calendar embed. Key texts stay in the settings object's memory copy; the
// backend stores them in the keychain and reports which ones it has.
import { useEffect, useId, useRef, useState } from 'react';
import { insideShell, invoke } from '../bridge/bridge';
import { announceDataKeys } from './dataKeyEvents';
import { currentSettings, useSettings, type Settings } from './store';
import { useOpener } from '../bridge/opener';
import { OpenProblem } from '../kit/OpenProblem';
import { POLYGON_DOMAIN, POLYGON_SIGNUP } from './DataOnboardingCard';
import './guide.css';
import './settings.css';

export const DATABENTO_SIGNUP = 'https://databento.com/signup';

/** Presence flags in the order the backend answers them: Polygon, Databento, model key. */
export type Presence = [boolean, boolean, boolean];

/** The tab's transient state; the dialog holds it while open so each opening starts afresh. */
export interface DataTabState {
  present: Presence;
  setPresent: (update: (p: Presence) => Presence) => void;
  polygonStatus: string;
  setPolygonStatus: (s: string) => void;
  databentoStatus: string;
  setDatabentoStatus: (s: string) => void;
}

function asPresence(v: unknown): Presence {
  const a = Array.isArray(v) ? v : [];
  return [a[0] === true, a[1] === true, a[2] === true];
}

/** Creates the state and, inside the desktop shell, asks the backend once which keys it has. */
export function useDataTabState(): DataTabState {
  const [present, setPresentRaw] = useState<Presence>([false, false, false]);
  const [polygonStatus, setPolygonStatus] = useState('');
  const [databentoStatus, setDatabentoStatus] = useState('');
  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    invoke('data_keys_present')
      .then((v) => live && setPresentRaw(asPresence(v)))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return { present, setPresent: setPresentRaw, polygonStatus, setPolygonStatus, databentoStatus, setDatabentoStatus };
}

const KEY_FIELDS = ['polygonKey', 'databentoKey'] as const;

/** Removes a key from the backend, clears the setting and marks the field as without a key. */
export async function removeDataKey(
  which: 'polygon' | 'databento',
  index: 0 | 1,
  setStatus: (s: string) => void,
  state: Pick<DataTabState, 'setPresent'>,
  update: (p: Partial<Settings>) => void,
): Promise<void> {
  if (!insideShell()) return;
  await invoke('clear_data_key', { which }).catch(() => {});
  update({ [KEY_FIELDS[index]]: '' });
  state.setPresent((p) => {
    const next: Presence = [...p];
    next[index] = false;
    return next;
  });
  setStatus('Key removed.');
}

export interface DataKeyFieldProps {
  label: string;
  tag: 'free' | 'paid';
  present: boolean;
  value: string;
  missingPlaceholder: string;
  signup: string;
  linkLabel: string;
  status: string;
  onChange: (text: string) => void;
  onLeave: () => void;
  onRemove: () => void;
}

function statusClass(s: string): string {
  if (s.startsWith('Connected')) return 'set-status ok';
  if (s === 'Checking…') return 'set-status';
  return 'set-status bad';
}

export function DataKeyField(p: DataKeyFieldProps) {
  const id = useId();
  const opener = useOpener();
  return (
    <div className="set-field">
      <div className="set-fieldhead">
        <label htmlFor={id}>{p.label}</label> <em className={`set-tag ${p.tag}`}>{p.tag}</em>
        {p.present ? (
          <button type="button" className="set-getkey" onClick={p.onRemove}>
            Remove key
          </button>
        ) : (
          <button type="button" className="set-getkey" onClick={() => opener.open(p.signup)}>
            {p.linkLabel}
          </button>
        )}
      </div>
      <input
        id={id}
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={p.value}
        placeholder={p.present ? 'Saved in keychain · paste a new key to replace' : p.missingPlaceholder}
        onChange={(e) => p.onChange(e.target.value)}
        onBlur={p.onLeave}
      />
      <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
      {p.status !== '' && <div className={statusClass(p.status)}>{p.status}</div>}
    </div>
  );
}

export interface DataKeysTabProps {
  state: DataTabState;
}

export default function DataKeysTab({ state }: DataKeysTabProps) {
  const [settings, update] = useSettings();
  // Only the latest test of a field may set its status.
  const runs = useRef([0, 0]);

  const leavePolygon = async () => {
    if (!insideShell()) return;
    const mine = ++runs.current[0];
    const key = currentSettings().polygonKey.trim();
    if (!key) {
      state.setPolygonStatus('');
      return;
    }
    await invoke('set_polygon_key', { key }).then(announceDataKeys, () => {});
    if (mine !== runs.current[0]) return;
    state.setPolygonStatus('Checking…');
    let text: string;
    try {
      text = String(await invoke<string>('probe_polygon'));
    } catch {
      text = 'Could not test the key';
    }
    if (mine === runs.current[0]) state.setPolygonStatus(text);
  };

  const leaveDatabento = async () => {
    if (!insideShell()) return;
    const mine = ++runs.current[1];
    const key = currentSettings().databentoKey.trim();
    if (key) await invoke('set_databento_key', { key }).then(announceDataKeys, () => {});
    if (mine !== runs.current[1]) return;
    state.setDatabentoStatus('Checking…');
    let text: string;
    try {
      text = String(await invoke<string>('probe_databento'));
    } catch (e) {
      text = typeof e === 'string' ? e : 'Could not reach Databento';
    }
    if (mine === runs.current[1]) state.setDatabentoStatus(text);
  };

  const remove = (which: 'polygon' | 'databento', index: 0 | 1) => {
    runs.current[index]++;
    void removeDataKey(which, index, index === 0 ? state.setPolygonStatus : state.setDatabentoStatus, state, update);
  };

  return (
    <>
      <div className="set-group">Market data</div>
      <p className="set-hint">
        Charts run on synthetic data until you add a key. Stocks &amp; FX need a <b>free</b> Polygon key; CME futures
        need a paid Databento key. Keys stay on this machine.
      </p>
      <details className="set-guide">
        <summary>How do I get a free Polygon key?</summary>
        <ol>
          <li>
            Click <b>Get a free key →</b> below to open {POLYGON_DOMAIN}. Create a free account (no credit card).
          </li>
          <li>
            On your Polygon dashboard, copy your <b>API key</b>.
          </li>
          <li>
            Paste it into the <b>Stocks &amp; FX · Polygon</b> box below; it verifies on its own.
          </li>
        </ol>
      </details>
      <DataKeyField
        label="Stocks & FX · Polygon"
        tag="free"
        present={state.present[0]}
        value={settings.polygonKey}
        missingPlaceholder="paste your Polygon key · without it stocks/FX are synthetic"
        signup={POLYGON_SIGNUP}
        linkLabel="Get a free key →"
        status={state.polygonStatus}
        onChange={(t) => update({ polygonKey: t })}
        onLeave={() => void leavePolygon()}
        onRemove={() => remove('polygon', 0)}
      />
      <DataKeyField
        label="Futures · Databento"
        tag="paid"
        present={state.present[1]}
        value={settings.databentoKey}
        missingPlaceholder="paste your Databento key (db-…) · or set in .env"
        signup={DATABENTO_SIGNUP}
        linkLabel="Get a key →"
        status={state.databentoStatus}
        onChange={(t) => update({ databentoKey: t })}
        onLeave={() => void leaveDatabento()}
        onRemove={() => remove('databento', 1)}
      />
      <div className="set-group">Calendar · optional</div>
      <textarea
        className="set-embed"
        rows={4}
        aria-label="Custom calendar embed (optional)"
        spellCheck={false}
        placeholder="The FinancialJuice calendar is built in. Paste a custom embed here only to override it (e.g. Table mode)."
        value={settings.fjEmbed}
        onChange={(e) => update({ fjEmbed: e.target.value })}
      />
    </>
  );
}
