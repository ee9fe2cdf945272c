// The paper account manager: list, create, edit, reset and delete paper accounts with their
// prop rules, switch copy trading, offer a recoverable backup, and export or import every
// paper account as one file. Destructive actions ask first; everything is read from the
// paper broker at each redraw.
import { useEffect, useRef, useState } from 'react';
import { paperAccounts } from '../../trading/paper';
import { MAX_FILE_BYTES } from '../../trading/paper/schema';
import {
  EMPTY_FORM,
  exportFileName,
  formMeta,
  formOf,
  formWarning,
  PRESETS,
  restoreText,
  type AccountForm,
} from './form';
import './accountManager.css';

export interface AccountsManagerProps {
  onClose: () => void;
}

const whole = (v: number) => `$${Math.round(v).toLocaleString('en-US')}`;
const INVALID_FILE = 'That file is not a valid lodestone accounts backup.';

function readText(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(r.error);
    r.readAsText(file);
  });
}

function download(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export default function AccountManager({ onClose }: AccountsManagerProps) {
  const [, redraw] = useState(0);
  useEffect(() => paperAccounts.subscribe(() => redraw((n) => n + 1)), []);
  const [form, setForm] = useState<AccountForm>(EMPTY_FORM);
  const fileRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onClose]);

  const list = paperAccounts.list();
  const activeId = paperAccounts.getActiveId();
  const backup = paperAccounts.backupInfo();
  const warning = formWarning(form);
  const set = (patch: Partial<AccountForm>) => setForm((f) => ({ ...f, ...patch }));
  const field = (label: string, key: keyof AccountForm, placeholder?: string, numeric = true) => (
    <label>
      <span>{label}</span>
      <input
        value={form[key] as string}
        placeholder={placeholder}
        inputMode={numeric ? 'decimal' : undefined}
        onChange={(e) => set({ [key]: e.target.value } as Partial<AccountForm>)}
      />
    </label>
  );
  const submit = () => {
    const meta = formMeta(form);
    if (!meta) return;
    if (form.editing) paperAccounts.update(form.editing, meta);
    else paperAccounts.add(meta);
    setForm(EMPTY_FORM);
    redraw((n) => n + 1);
  };
  const onFile = async (file: File | undefined) => {
    if (fileRef.current) fileRef.current.value = '';
    if (!file) return;
    if (!window.confirm('Importing replaces your current accounts with this file. Continue?')) return;
    // Refused before it is read: a huge file could hang the window.
    let ok: boolean;
    try {
      ok = file.size <= MAX_FILE_BYTES && paperAccounts.importJSON(await readText(file));
    } catch {
      ok = false;
    }
    if (!ok) window.alert(INVALID_FILE);
    redraw((n) => n + 1);
  };

  return (
    <div className="am-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="am-modal" role="dialog" aria-label="Accounts">
        <div className="am-head">
          <h2>Accounts</h2>
          <button type="button" className="am-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {backup && (
          <div className="am-restore">
            <span>
              A recoverable backup was found: <b>{backup.accounts}</b>
              {restoreText(backup)[0]} <b>{backup.trades}</b>
              {restoreText(backup)[1]}. Your current accounts hold less history, which usually means a reset or a bad
              load.
            </span>
            <button
              type="button"
              className="am-restore-btn"
              onClick={() => {
                if (window.confirm('Restore your accounts from the backup? This replaces the current accounts.'))
                  paperAccounts.restoreBackup();
                redraw((n) => n + 1);
              }}
            >
              Restore backup
            </button>
          </div>
        )}
        <label className="am-copytoggle">
          <input
            type="checkbox"
            checked={paperAccounts.isCopyMode()}
            onChange={(e) => paperAccounts.setCopyMode(e.target.checked)}
          />
          <span>
            <b>Copy-trade</b>: a fill fires on every account marked “copy” below. Run a stack of evals off one click.
          </span>
        </label>
        <div className="am-list">
          {list.map((a) => {
            const r = a.meta.rules;
            const sub = [`${whole(r.startBalance)} start`];
            if (r.trailingDrawdown) sub.push(`${whole(r.trailingDrawdown)} DD`);
            if (r.dailyLossLimit) sub.push(`${whole(r.dailyLossLimit)} daily`);
            if (r.profitTarget) sub.push(`${whole(r.profitTarget)} target`);
            return (
              <div key={a.meta.id} className={a.meta.id === activeId ? 'am-row active' : 'am-row'}>
                <input
                  type="checkbox"
                  className="am-row-copy"
                  title="Include in copy-trade"
                  aria-label="Include in copy-trade"
                  checked={!!a.meta.copy}
                  onChange={(e) => paperAccounts.update(a.meta.id, { copy: e.target.checked })}
                />
                <div className="am-row-main">
                  <div className="am-row-name">{a.meta.firm ? `${a.meta.firm} · ${a.meta.name}` : a.meta.name}</div>
                  <div className="am-row-sub">{sub.join(' · ')}</div>
                </div>
                <span className={`am-row-bal ${a.summary.equity >= r.startBalance ? 'up' : 'down'}`}>
                  {whole(a.summary.equity)}
                </span>
                <button
                  type="button"
                  className="am-row-btn"
                  title="Reset P&L to the start balance and clear any lockout"
                  onClick={() => {
                    if (
                      window.confirm(
                        `Reset ${a.meta.name} to ${whole(r.startBalance)} and clear its trade history? This can't be undone.`,
                      )
                    )
                      paperAccounts.reset(a.meta.id);
                  }}
                >
                  Reset
                </button>
                <button type="button" className="am-row-btn" onClick={() => setForm(formOf(a.meta))}>
                  Edit
                </button>
                <button
                  type="button"
                  className="am-row-btn del"
                  disabled={list.length <= 1}
                  title={list.length <= 1 ? 'Keep at least one account' : 'Delete account'}
                  onClick={() => {
                    if (
                      window.confirm(
                        `Delete ${a.meta.name}? Its balance and trade history are removed. This can't be undone.`,
                      )
                    )
                      paperAccounts.remove(a.meta.id);
                  }}
                >
                  Delete
                </button>
              </div>
            );
          })}
        </div>
        <form
          className="am-form"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <h3>{form.editing ? 'Edit account' : 'New account'}</h3>
          <div className="am-grid">
            {field('Name', 'name', 'Apex 50K #1', false)}
            {field('Firm', 'firm', 'Apex (optional)', false)}
            {field('Start balance', 'startBalance')}
            {field('Trailing drawdown', 'trailingDrawdown', 'off')}
            {field('Daily loss limit', 'dailyLossLimit', 'off')}
            {field('Profit target', 'profitTarget', 'off')}
            {field('Max trades / day', 'maxTradesPerDay', 'off')}
          </div>
          {warning && <div className="am-warn">{warning}</div>}
          <div className="am-presets">
            {PRESETS.map((p) => (
              <button key={p} type="button" className="am-preset" onClick={() => set({ startBalance: String(p) })}>
                {whole(p)}
              </button>
            ))}
          </div>
          <h4>Enforcement</h4>
          <label className="am-form-copy">
            <input type="checkbox" checked={form.lockOnLoss} onChange={(e) => set({ lockOnLoss: e.target.checked })} />{' '}
            Flatten & lock on a daily-loss or drawdown breach
          </label>
          <label className="am-form-copy">
            <input
              type="checkbox"
              checked={form.lockOnTarget}
              onChange={(e) => set({ lockOnTarget: e.target.checked })}
            />{' '}
            Flatten & lock when the profit target is hit
          </label>
          <label className="am-form-copy">
            <input type="checkbox" checked={form.copy} onChange={(e) => set({ copy: e.target.checked })} /> Include in
            copy-trade
          </label>
          <div className="am-actions">
            {form.editing && (
              <button type="button" className="am-cancel" onClick={() => setForm(EMPTY_FORM)}>
                Cancel
              </button>
            )}
            <button type="submit" className="am-add" disabled={!form.name.trim()}>
              {form.editing ? 'Save' : 'Add account'}
            </button>
          </div>
        </form>
        <div className="am-io">
          <button
            type="button"
            className="am-io-btn"
            onClick={() => download(paperAccounts.exportJSON(), exportFileName())}
          >
            Export accounts
          </button>
          <button type="button" className="am-io-btn" onClick={() => fileRef.current?.click()}>
            Import
          </button>
          <input
            ref={fileRef}
            type="file"
            accept="application/json,.json"
            hidden
            onChange={(e) => void onFile(e.target.files?.[0])}
          />
          <span className="am-io-note">Back up your paper accounts to a file, or restore them on another machine.</span>
        </div>
      </div>
    </div>
  );
}
