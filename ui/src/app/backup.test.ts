import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  isMirroredKey,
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
