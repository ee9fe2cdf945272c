// Debian's chromium as every page test and benchmark starts it; plain JavaScript so that the
// node scripts of bench/ can load it as well as the harness. No browser is ever downloaded.
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.LODESTONE_CHROMIUM ?? '/usr/bin/chromium';

/**
 * Debian's chromium, headless, with the usual flags and `extra` after them. Each launch runs
 * on a fresh temporary profile (user-data-dir) of its own.
 */
export function launchChromium(extra = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      ...extra,
    ],
  });
}
