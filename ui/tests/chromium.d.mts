import type { Browser } from 'playwright-core';

export const CHROMIUM: string;
/** Debian's chromium, headless, with the usual flags and `extra` after them, on a fresh profile. */
export function launchChromium(extra?: string[]): Promise<Browser>;
