// The settings backup's word to the trader, at the top of the main window: what a restore
// at start brought back from the backup on disk, or a backup kept from being replaced
// because this window's state would drop most of it, with the choice to restore what is
// missing or to replace the backup after all. Replacing asks first, in the notice itself,
// naming what goes; the backup replaced is kept beside it on disk.
import { useState, useSyncExternalStore } from 'react';
import {
  backupNotice,
  dismissBackupNotice,
  replaceBackup,
  restoreMissing,
  subscribeBackupNotice,
  weightiest,
  type BackupNotice as Notice,
} from './backup';
import './backupNotice.css';

const items = (n: number) => `${n} saved item${n === 1 ? '' : 's'}`;

/** The notice's text. */
export function backupNoticeText(n: NonNullable<Notice>): string {
  if (n.kind === 'restored')
    return n.damaged
      ? `Restored ${items(n.restored)} from the settings backup on disk. Part of the backup could not be read: the damaged file is kept beside it.`
      : `Restored ${items(n.restored)} from the settings backup on disk.`;
  return `The settings backup on disk holds ${items(n.missing)} this window does not have (of ${n.onDisk}), so it is not written over.`;
}

/** The question asked before the backup is replaced: how many saved items go, and the weightiest. */
export function replaceConfirmText(n: Extract<NonNullable<Notice>, { kind: 'held' }>): string {
  const names = weightiest(n.missingKeys);
  const among =
    names.length === 0
      ? ''
      : `, among them ${names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`}`;
  return `Replace the settings backup on disk with what this window holds now? ${items(n.missing)} this window does not have will go from it${among}. The backup as it is now is kept beside it as a numbered copy.`;
}

export default function BackupNotice({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const n = useSyncExternalStore(subscribeBackupNotice, backupNotice);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  if (!n) return null;
  const restore = () => {
    setBusy(true);
    // Every panel reads its stored state as it starts: the window starts again.
    void restoreMissing().then(reload, () => setBusy(false));
  };
  const replace = () => {
    setAsking(false);
    setBusy(true);
    void replaceBackup().finally(() => setBusy(false));
  };
  if (n.kind === 'held' && asking)
    return (
      <div className="backup-notice backup-held backup-asking" role="alertdialog" aria-label="Replace backup">
        <span className="backup-text">{replaceConfirmText(n)}</span>
        <button type="button" className="backup-replace backup-danger" onClick={replace}>
          Replace backup
        </button>
        <button type="button" className="backup-replace" autoFocus onClick={() => setAsking(false)}>
          Cancel
        </button>
      </div>
    );
  return (
    <div className={`backup-notice backup-${n.kind}`} role="status">
      <span className="backup-text">{backupNoticeText(n)}</span>
      {n.kind === 'held' ? (
        <>
          <button type="button" className="btn-primary" disabled={busy} onClick={restore}>
            Restore them
          </button>
          <button type="button" className="backup-replace" disabled={busy} onClick={() => setAsking(true)}>
            Replace backup
          </button>
        </>
      ) : (
        <button
          type="button"
          className="backup-dismiss"
          aria-label="Dismiss"
          title="Dismiss"
          onClick={dismissBackupNotice}
        >
          ×
        </button>
      )}
    </div>
  );
}
