// Headline titles for the desk agent's prompt: the news loader's answer (its demo events
// outside the shell or when the feed fails), fetched once when the agent first shows, and
// whether they are those demo events.
import { isDemoEvent, loadEvents } from '../news/loaders';

export async function loadEventTitles(): Promise<{ titles: string[]; demo: boolean }> {
  const events = await loadEvents();
  return {
    titles: events.map((e) => String(e?.title ?? '')).filter((t) => t !== ''),
    demo: events.some(isDemoEvent),
  };
}
