// Under the paper-relay switch: where the service key is entered, whether one is saved, and
// the relay's status line. The key goes to the backend once (`set_relay_key`), which keeps
// it in the keychain; the field is cleared and only presence comes back.
import { useEffect, useId, useState } from 'react';
import { insideShell, invoke } from '../../bridge/bridge';
import { relay } from '../../trading/relay/start';

export function RelayStatusLine() {
  const [st, setSt] = useState(() => relay.status());
  useEffect(() => {
    const update = () => setSt(relay.status());
    const timer = setInterval(update, 1000);
    window.addEventListener('focus', update);
    document.addEventListener('visibilitychange', update);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', update);
      document.removeEventListener('visibilitychange', update);
    };
  }, []);
  return <p className={st.ok ? 'set-status ok' : 'set-status'}>{st.text}</p>;
}

export function RelayKey() {
  const id = useId();
  const [draft, setDraft] = useState('');
  const [present, setPresent] = useState(() => relay.hasKey());
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    invoke('relay_key_present')
      .then((v) => live && setPresent(v === true))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const send = async (key: string) => {
    setBusy(true);
    setMessage('');
    try {
      await invoke('set_relay_key', { key });
      const now = key.trim() !== '';
      setPresent(now);
      relay.setKeyPresent(now);
    } catch (e) {
      setMessage(typeof e === 'string' ? e : 'The key could not be saved.');
    } finally {
      setDraft('');
      setBusy(false);
    }
  };

  return (
    <div className="set-field set-relaykey">
      <div className="set-fieldhead">
        <label htmlFor={id}>Service key</label>
      </div>
      <div className="set-keyrow">
        <input
          id={id}
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={draft}
          placeholder={present ? '••••••••  (saved)' : 'Paste your service key'}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button
          type="button"
          className="set-btn"
          disabled={busy || draft.trim() === ''}
          onClick={() => void send(draft)}
        >
          Save key
        </button>
        <button type="button" className="set-btn" disabled={busy || !present} onClick={() => void send('')}>
          Remove key
        </button>
      </div>
      <p className="set-hint">{present ? 'A service key is saved in your keychain.' : 'No service key is saved.'}</p>
      {message && <p className="set-status bad">{message}</p>}
    </div>
  );
}
