import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  backupNotice,
  isMirroredKey,
  replaceBackup,
  restoreMissing,
  resetMirrorForTests,
  restoreFromBackup,
  saveMirrorForTests,
  snapshotText,
  startBackupMirror,
} from './backup';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';

beforeEach(() => {
  localStorage.clear();
  resetMirrorForTests();
});
afterEach(() => {
  removeTestShim();
  vi.restoreAllMocks();
});

describe('mirrored keys', () => {
  it.each([
    ['lodestone.settings', true],
    ['lodestone.journal.v1', true],
    ['lodestone.accounts:v1.bak', false],
    ['lodestone.settings.corrupt', false],
    ['lodestone.settings.corrupt-2', false],
    ['lodestone.corrupt-notes', true],
    ['lodestone.hist.ES.v.0', false],
    ['lodestone.daily.CL.v.0', false],
    ['other.key', false],
  ])('%s -> %s', (k, want) => expect(isMirroredKey(k)).toBe(want));

  it('the snapshot holds the mirrored keys with their texts', () => {
    localStorage.setItem('lodestone.settings', '{"a":1}');
    localStorage.setItem('lodestone.hist.ES', '[]');
    localStorage.setItem('x', 'y');
    expect(JSON.parse(snapshotText())).toEqual({ 'lodestone.settings': '{"a":1}' });
  });
});

describe('restore', () => {
  const backup = JSON.stringify({
    'lodestone.settings': '{"dataRate":"slow"}',
    'lodestone.journal.v1': '{}',
    'lodestone.hist.ES.v.0': '[]',
  });

  it('outside the shell: no command, nothing restored', async () => {
    expect(await restoreFromBackup()).toBe(false);
  });

  it('restores mirrored keys into a wiped store, with the warning naming the count', async () => {
    const t = installTestShim(async (n) => (n === 'read_config_backup' ? backup : null));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await restoreFromBackup()).toBe(true);
    expect(localStorage.getItem('lodestone.settings')).toBe('{"dataRate":"slow"}');
    expect(localStorage.getItem('lodestone.journal.v1')).toBe('{}');
    expect(localStorage.getItem('lodestone.hist.ES.v.0')).toBeNull();
    expect(warn).toHaveBeenCalledWith('config: store was wiped — restored 2 keys from the on-disk backup');
    expect(t.named('read_config_backup')).toHaveLength(1);
  });

  it.each([
    ['one essential key present', { 'lodestone.settings': '{}' }, backup],
    ['other essential key present', { 'lodestone.accounts:v1': '{}' }, backup],
  ])('%s: nothing restored, backup not read', async (_n, present, text) => {
    for (const [k, v] of Object.entries(present)) localStorage.setItem(k, v);
    const t = installTestShim(async () => text);
    expect(await restoreFromBackup()).toBe(false);
    expect(t.calls).toHaveLength(0);
  });

  it.each([
    ['null', async () => null],
    ['empty', async () => ''],
    ['not JSON', async () => '{nope'],
    ['a failing command', async () => Promise.reject('store is not open')],
  ])('%s backup: nothing restored, no message', async (_n, answer) => {
    installTestShim(answer);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await restoreFromBackup()).toBe(false);
    expect(warn).not.toHaveBeenCalled();
  });

  it('never overwrites a key that is present', async () => {
    localStorage.setItem('lodestone.journal.v1', 'mine');
    installTestShim(async () => backup);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await restoreFromBackup();
    expect(localStorage.getItem('lodestone.journal.v1')).toBe('mine');
  });
});

describe('mirror', () => {
  it('saves at once, skips an unchanged snapshot, warns once on failure', async () => {
    let fail = false;
    const t = installTestShim(async () => (fail ? Promise.reject('disk full') : null));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('lodestone.settings', '{}');
    startBackupMirror();
    startBackupMirror();
    await flush();
    expect(t.named('save_config_backup')).toEqual([{ json: '{"lodestone.settings":"{}"}' }]);
    await saveMirrorForTests();
    expect(t.named('save_config_backup')).toHaveLength(1);
    fail = true;
    localStorage.setItem('lodestone.watchlist', '[]');
    await saveMirrorForTests();
    await saveMirrorForTests();
    expect(t.named('save_config_backup')).toHaveLength(3);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('config: on-disk backup write failed; protected in-session but not on disk');
  });

  it('outside the shell it does nothing', () => {
    startBackupMirror();
    localStorage.setItem('lodestone.settings', '{}');
    expect(window.__LODE__).toBeUndefined();
  });
});

describe('a damaged backup', () => {
  const entries = {
    'lodestone.settings': '{"dataRate":"slow"}',
    'lodestone.accounts:v1': '{"metas":[]}',
    'lodestone.watchlist': '["ES","NQ"]',
    'lodestone.alerts': '[]',
  };
  const whole = JSON.stringify(entries);
  // One stray byte inside the watch list's entry, and the same byte as the backend reads a
  // byte that is not UTF-8.
  const strayByte = whole.replace('ES', 'E\u0001S');
  const notUtf8 = whole.replace('"NQ\\"', '"N\uFFFDQ\\"');

  it.each([
    ['a stray byte', strayByte, 3],
    ['a lost quote', whole.replace('"lodestone.alerts"', 'lodestone.alerts"'), 3],
    ['a cut-off end', whole.slice(0, -12), 3],
    ['a byte that is not UTF-8', notUtf8, 4],
  ])('%s: every readable entry is restored, and the trader told', async (_what, text, count) => {
    installTestShim(async (n) => (n === 'read_config_backup' ? text : null));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await restoreFromBackup()).toBe(true);
    expect(localStorage.getItem('lodestone.settings')).toBe(entries['lodestone.settings']);
    expect(localStorage.getItem('lodestone.accounts:v1')).toBe(entries['lodestone.accounts:v1']);
    expect(warn).toHaveBeenCalledWith(`config: store was wiped — restored ${count} keys from the on-disk backup`);
    expect(backupNotice()).toEqual({ kind: 'restored', restored: count, damaged: true });
  });

  it('a whole backup restores with no word of damage', async () => {
    installTestShim(async (n) => (n === 'read_config_backup' ? whole : null));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await restoreFromBackup();
    expect(backupNotice()).toEqual({ kind: 'restored', restored: 4, damaged: false });
  });
});

describe('the mirror and a backup holding more', () => {
  const backup = JSON.stringify(
    Object.fromEntries(
      ['settings', 'accounts:v1', 'watchlist', 'alerts', 'layouts'].map((k) => [`lodestone.${k}`, '1']),
    ),
  );

  function shell(onDisk: string | null) {
    let disk = onDisk;
    const t = installTestShim(async (n, a) => {
      if (n === 'read_config_backup') return disk;
      if (n === 'save_config_backup') disk = (a as { json: string }).json;
      return null;
    });
    return { t, disk: () => disk };
  }

  it('a near-empty state never replaces it until the trader asks', async () => {
    // Settings survived, so nothing was restored; everything else is gone.
    localStorage.setItem('lodestone.settings', '1');
    localStorage.setItem('lodestone.tour.seen.v1', '1');
    const s = shell(backup);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    startBackupMirror();
    await flush(20);
    await saveMirrorForTests();
    expect(s.t.named('save_config_backup')).toEqual([]);
    expect(s.disk()).toBe(backup);
    expect(backupNotice()).toEqual({
      kind: 'held',
      onDisk: 5,
      missing: 4,
      missingKeys: ['lodestone.accounts:v1', 'lodestone.watchlist', 'lodestone.alerts', 'lodestone.layouts'],
    });
    // The trader asks: the backup is replaced, the one it replaces kept beside it.
    await replaceBackup();
    expect(s.t.named('save_config_backup').at(-1)?.keepReplaced).toBe(true);
    expect(JSON.parse(s.disk()!)).toEqual({ 'lodestone.settings': '1', 'lodestone.tour.seen.v1': '1' });
    expect(backupNotice()).toBeNull();
  });

  it('restoring the missing entries puts back only what is absent', async () => {
    localStorage.setItem('lodestone.settings', 'mine');
    const s = shell(backup);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    startBackupMirror();
    await flush(20);
    expect(backupNotice()).toMatchObject({ kind: 'held' });
    expect(await restoreMissing()).toBe(4);
    expect(localStorage.getItem('lodestone.settings')).toBe('mine');
    expect(localStorage.getItem('lodestone.layouts')).toBe('1');
    await saveMirrorForTests();
    expect(s.t.named('save_config_backup')).toHaveLength(1);
    expect(backupNotice()).toBeNull();
  });

  it('a state that keeps most of it, or a few keys removed, is saved as before', async () => {
    for (const k of ['settings', 'accounts:v1', 'watchlist']) localStorage.setItem(`lodestone.${k}`, '1');
    const s = shell(backup);
    startBackupMirror();
    await flush(20);
    expect(s.t.named('save_config_backup')).toHaveLength(1);
    expect(backupNotice()).toBeNull();
  });
});
