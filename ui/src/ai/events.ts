// Headline titles for the desk agent's prompt: the news loader's answer, fetched once.
import { invoke } from '../bridge/bridge';
import { liveOrDemo } from '../bridge/liveOrDemo';

export async function loadEventTitles(): Promise<string[]> {
  const events = await liveOrDemo<Array<{ title?: unknown }>>(
    'load_events',
    () => invoke('load_events', { universe: [] }),
    () => [],
    (list) => Array.isArray(list) && list.length > 0,
  );
  return events.map((e) => String(e?.title ?? '')).filter((t) => t !== '');
}
