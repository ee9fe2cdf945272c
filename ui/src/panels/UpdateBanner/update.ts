// The shell's self-update as the banner uses it: one check, then download, install and
// restart. Failures are quiet by design: no message and no log line.
import { insideShell, shellOp } from '../../bridge/bridge';

export interface UpdateOffer {
  version: string;
}

/** A version as the shell's verified manifest gives it: digits, dots and a short suffix. */
const VERSION = /^[0-9A-Za-z.+-]{1,40}$/;

/** Asks the shell's updater once; null when there is nothing to offer or anything fails. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  if (!insideShell()) return null;
  try {
    const found = await shellOp<unknown>('updaterCheck');
    if (!found || typeof found !== 'object') return null;
    const version = (found as { version?: unknown }).version;
    return typeof version === 'string' && VERSION.test(version) ? { version } : null;
  } catch {
    return null;
  }
}

// One check per page load, however often the banner is drawn anew.
let once: Promise<UpdateOffer | null> | null = null;

/** The answer of the one check this page makes. */
export function checkOnce(): Promise<UpdateOffer | null> {
  once ??= checkForUpdate();
  return once;
}

/** Forgets the check made, so that a test can start as a fresh page. */
export function forgetCheck(): void {
  once = null;
}

/** Downloads and installs the offered release, then restarts; resolves false on any failure. */
export async function installUpdate(): Promise<boolean> {
  try {
    await shellOp('updaterDownloadAndInstall');
    await shellOp('restart');
    return true;
  } catch {
    return false;
  }
}
