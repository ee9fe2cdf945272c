// The chart's news badge card and event popup: a story opens through the shell, and one that
// cannot be opened says what to do where it was clicked.
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/testShell';
import type { ChartNewsEvent } from './events';
import { EventPopupView, NewsBadge } from './NewsMarks';
import type { EventMarks, EventPopup } from './useEventMarks';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NO_BROWSER = 'no web browser could be opened; choose a default web browser in your system settings and try again';
const story: ChartNewsEvent = {
  id: 'e1',
  time: Math.floor(Date.now() / 1000) - 60,
  category: 'energy',
  title: 'Crude jumps',
  source: 'Wire',
  url: 'https://example.com/story',
};

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell.uninstall();
});

const problem = () => host.querySelector('.open-problem[role="alert"]')?.textContent ?? null;
const click = (sel: string) => act(async () => (host.querySelector(sel) as HTMLElement).click());

function Popup({ start }: { start: EventPopup<ChartNewsEvent> }) {
  const [popup, setPopup] = useState<EventPopup<ChartNewsEvent> | null>(start);
  const marks: EventMarks<ChartNewsEvent> = { relevant: [story], popup, setPopup };
  return <EventPopupView marks={marks} />;
}

describe('news marks', () => {
  it.each([
    ['the badge card', () => act(() => root.render(<NewsBadge events={[story]} />)), '.cv-news-badge', '.cv-news-row'],
    ['the event popup', () => act(() => root.render(<Popup start={{ event: story, x: 100 }} />)), '', '.cv-event-read'],
  ])('%s shows what to do when nothing could open the story', async (_name, render, opener, link) => {
    shell = new FakeShell({
      open_external: () => {
        throw NO_BROWSER;
      },
    }).install();
    render();
    if (opener) await click(opener);
    await click(link);
    expect(shell.callsOf('open_external')).toEqual([{ url: 'https://example.com/story' }]);
    expect(problem()).toContain(NO_BROWSER);
    await click('.open-problem-close');
    expect(problem()).toBeNull();
  });

  it('the popup closes once the story is open', async () => {
    shell = new FakeShell({ open_external: null }).install();
    act(() => root.render(<Popup start={{ event: story, x: 100 }} />));
    await click('.cv-event-read');
    expect(shell.callsOf('open_external')).toHaveLength(1);
    expect(host.querySelector('.cv-event-pop')).toBeNull();
  });
});
