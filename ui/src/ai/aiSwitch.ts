// The Local AI switch the shell owns: stored as "1"/"0" (anything else reads as off), told
// to the backend at start and on every change, and while on the model is probed at once and
// every 20 s for the status pill. Turning it off stops the built-in model server; the shell
// also turns the chart forecast off.
import { useCallback, useEffect, useState } from 'react';
import { insideShell, invoke } from '../bridge/bridge';
import { readText, writeText } from '../kit/persist';
import { setModelStatus } from '../market/status';
import { readSettings } from '../settings/store';

export const AI_KEY = 'lodestone.ai.enabled';
export const PROBE_MS = 20_000;

export function readAiSwitch(): boolean {
  try {
    return readText(AI_KEY) === '1';
  } catch {
    return false;
  }
}

/** Sets the status pill's model state from `probe_llm`; outside the shell it is off. */
export async function probeAiStatus(): Promise<void> {
  if (!insideShell()) return setModelStatus('off');
  try {
    setModelStatus((await invoke<boolean>('probe_llm')) === true ? 'on' : 'off');
  } catch {
    setModelStatus('off');
  }
}

/** Once per start, inside the shell: the saved model settings go to the backend. */
export function pushAiSettingsOnce(): void {
  if (!insideShell()) return;
  const s = readSettings();
  invoke('set_llm_config', { url: s.llmUrl, model: s.llmModel }).catch((e) =>
    console.error('set_llm_config failed', e),
  );
  invoke('set_kronos_url', { url: s.kronosUrl }).catch((e) => console.error('set_kronos_url failed', e));
}

export function useAiSwitch(onOff: () => void): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(readAiSwitch);
  useEffect(() => {
    writeText(AI_KEY, on ? '1' : '0');
    if (insideShell()) invoke('set_ai_enabled', { enabled: on }).catch(() => {});
    if (!on) return;
    void probeAiStatus();
    const timer = setInterval(() => void probeAiStatus(), PROBE_MS);
    return () => clearInterval(timer);
  }, [on]);
  const set = useCallback(
    (next: boolean) => {
      setOn(next);
      if (!next) {
        onOff();
        if (insideShell()) invoke('stop_bundled_model').catch(() => {});
      }
    },
    [onOff],
  );
  return [on, set];
}
