// Headline titles for the desk agent's prompt: the news loader's answer (its demo events
// outside the shell or when the feed fails), fetched once when the agent first shows.
import { loadEvents } from '../news/loaders';

export async function loadEventTitles(): Promise<string[]> {
  const events = await loadEvents();
  return events.map((e) => String(e?.title ?? '')).filter((t) => t !== '');
}
