// The backup notice as the trader sees it: the restore's outcome, and a backup held back
// with the two choices.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import BackupNotice, { replaceConfirmText } from './BackupNotice';
import { backupNotice, resetMirrorForTests, restoreFromBackup, startBackupMirror } from './backup';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  resetMirrorForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeTestShim();
  vi.restoreAllMocks();
});

const backup = JSON.stringify({
  'lodestone.settings': '{}',
  'lodestone.accounts:v1': '{}',
  'lodestone.watchlist': '[]',
});
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text);

describe('backup notice', () => {
  it('says what a restore of a damaged backup brought back, until dismissed', async () => {
    installTestShim(async (n) => (n === 'read_config_backup' ? backup.replace('"[]"', '"[\u0001]"') : null));
    await restoreFromBackup();
    await act(async () => root.render(<BackupNotice />));
    expect(host.textContent).toContain(
      'Restored 2 saved items from the settings backup on disk. Part of the backup could not be read: the damaged file is kept beside it.',
    );
    act(() => button('×')!.click());
    expect(host.textContent).toBe('');
  });

  it('offers to restore what a held-back backup has, then starts the window again', async () => {
    localStorage.setItem('lodestone.settings', '{"mine":1}');
    installTestShim(async (n) => (n === 'read_config_backup' ? backup : null));
    const reload = vi.fn();
    await act(async () => root.render(<BackupNotice reload={reload} />));
    startBackupMirror();
    await act(() => flush(20));
    expect(host.textContent).toContain(
      'The settings backup on disk holds 2 saved items this window does not have (of 3), so it is not written over.',
    );
    await act(async () => {
      button('Restore them')!.click();
      await flush(20);
    });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('lodestone.settings')).toBe('{"mine":1}');
    expect(localStorage.getItem('lodestone.watchlist')).toBe('[]');
    expect(backupNotice()).toBeNull();
  });

  it('replaces the backup only once the trader confirms, naming what goes', async () => {
    localStorage.setItem('lodestone.settings', '{}');
    const eleven = JSON.stringify(
      Object.fromEntries(
        [
          'lodestone.settings',
          'lodestone.accounts:v1',
          'lodestone.alerts',
          'lodestone.layouts',
          'lodestone.hotkeys',
          'lodestone.risk',
          'lodestone.tour.seen.v1',
          'lodestone.tip.a',
          'lodestone.tip.b',
          'lodestone.grid:v1',
          'lodestone.active',
        ].map((k) => [k, '1']),
      ),
    );
    const t = installTestShim(async (n) => (n === 'read_config_backup' ? eleven : null));
    await act(async () => root.render(<BackupNotice />));
    startBackupMirror();
    await act(() => flush(20));
    await act(async () => button('Replace backup')!.click());
    const asked =
      'Replace the settings backup on disk with what this window holds now? 10 saved items this window does not have will go from it, among them the paper accounts, the price alerts and the layouts. The backup as it is now is kept beside it as a numbered copy.';
    expect(host.textContent).toContain(asked);
    await act(async () => button('Cancel')!.click());
    expect(t.named('save_config_backup')).toEqual([]);
    expect(host.textContent).not.toContain(asked);
    await act(async () => button('Replace backup')!.click());
    await act(async () => {
      button('Replace backup')!.click();
      await flush(20);
    });
    expect(t.named('save_config_backup')).toEqual([{ json: '{"lodestone.settings":"{}"}', keepReplaced: true }]);
    expect(host.textContent).toBe('');
  });

  it.each<[string[], string]>([
    [['lodestone.watchlist'], ', among them the watchlist.'],
    [['lodestone.tip.a'], ' will go from it. The backup'],
    [['lodestone.journal.v1', 'lodestone.accounts:v1'], ', among them the paper accounts and the journal notes.'],
  ])('the confirm names the weightiest of %j', (missingKeys, part) => {
    expect(replaceConfirmText({ kind: 'held', onDisk: 5, missing: missingKeys.length, missingKeys })).toContain(part);
  });
});
