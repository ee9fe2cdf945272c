// Told on the window when a data key was stored: a new source for the charts, so the ones
// told "no key" load again (they never retry by themselves, since only a key can mend that).
export const DATA_KEYS_CHANGED = 'lodestone:data-keys-changed';

export const announceDataKeys = (): void => {
  window.dispatchEvent(new Event(DATA_KEYS_CHANGED));
};
