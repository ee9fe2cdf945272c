import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import { resetFallbacks } from '../../news/liveOrDemo';
import { updateSettings } from '../../settings/store';
import { WIDGET_PROBE_MS } from '../../news/calendar';
import CalendarPanel, { FOCUS_KEY, LITE_POLL_MS, MODE_KEY } from './CalendarPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
// The widget service's probe: by default it never answers until aborted (nothing here
// reaches the network); a test may answer or fail it.
let probe: (init: RequestInit) => Promise<Response>;
const hanging = (init: RequestInit) =>
  new Promise<Response>((_, reject) =>
    init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
  );
const fetched: string[] = [];
beforeEach(() => {
  probe = hanging;
  fetched.length = 0;
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    fetched.push(url);
    return probe(init);
  });
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeTestShim();
  resetFallbacks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const render = async (symbol?: string) => {
  await act(async () => {
    root.render(<CalendarPanel dbSymbol={symbol} />);
    await flush();
  });
};
const click = (el: Element | null | undefined) =>
  act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
const tab = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text);
const titles = () => [...host.querySelectorAll('.cal-title')].map((e) => e.textContent);

describe('calendar panel', () => {
  it.each([
    ['lite', 'Lite'],
    ['LITE', 'Live'],
    [null, 'Live'],
  ])('stored mode %s selects %s', async (stored, want) => {
    if (stored) localStorage.setItem(MODE_KEY, stored);
    await render('ES.v.0');
    expect(host.querySelector('.cal-tab.active')?.textContent).toBe(want);
  });

  it('shows the demo week in Lite with its marker, narrowed by focus, both stored', async () => {
    const now = Math.floor(Date.now() / 1000);
    installTestShim(async () => [
      { time: now - 100, currency: 'EUR', title: 'German IFO', impact: 'Low', forecast: '', previous: '' },
      { time: now + 100, currency: 'USD', title: 'CPI <b>y/y</b>', impact: 'High', forecast: '3.1%', previous: '' },
      { time: 0, currency: 'ALL', title: 'Undated', impact: 'Holiday', forecast: '', previous: '' },
    ]);
    await render('ES.v.0');
    await click(tab('Lite'));
    expect(localStorage.getItem(MODE_KEY)).toBe('lite');
    expect(titles()).toEqual(['Undated', 'CPI <b>y/y</b>']);
    expect(host.querySelector('.cal-title b')).toBeNull();
    expect(host.querySelector('[data-demo-reason]')).toBeNull();
    await click(tab('Focus'));
    expect(localStorage.getItem(FOCUS_KEY)).toBe('0');
    expect(titles()).toEqual(['Undated', 'German IFO', 'CPI <b>y/y</b>']);
    const rows = [...host.querySelectorAll('.cal-row')] as HTMLElement[];
    expect(rows.map((r) => r.hasAttribute('data-past'))).toEqual([false, true, false]);
    expect(rows[0].querySelector('.cal-time')?.textContent).toBe('—');
    expect(rows[2].title).toBe('CPI <b>y/y</b> · forecast 3.1%');
  });

  it('an empty answer gives the demo week and says why', async () => {
    installTestShim(async () => []);
    localStorage.setItem(MODE_KEY, 'lite');
    await render();
    expect(titles()).toHaveLength(7);
    expect(tab('Focus')).toBeUndefined();
    expect(host.querySelector('[data-demo-reason]')?.textContent).toContain('live call returned empty');
  });

  it('polls every half hour while Lite is shown and stops in Live', async () => {
    vi.useFakeTimers();
    const { named } = installTestShim(async () => []);
    localStorage.setItem(MODE_KEY, 'lite');
    await render();
    expect(named('load_calendar')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(LITE_POLL_MS));
    expect(named('load_calendar')).toHaveLength(2);
    await click(tab('Live'));
    await act(async () => vi.advanceTimersByTime(LITE_POLL_MS * 2));
    expect(named('load_calendar')).toHaveLength(2);
  });

  it('sandboxes both frames', async () => {
    await render();
    const frame = host.querySelector('iframe') as HTMLIFrameElement;
    expect(frame.title).toBe('Economic calendar');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-popups allow-forms');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.src).toContain('/widgets/ecocal.aspx?wtype=ECOCAL');
    act(() => updateSettings({ fjEmbed: '  <div>backColor="#0a0b0c"</div> ' }));
    const embed = host.querySelector('iframe') as HTMLIFrameElement;
    expect(embed.getAttribute('sandbox')).toBe('allow-scripts');
    expect(embed.getAttribute('srcdoc')).toBe('<div>backColor="#0a0b0c"</div>');
    expect(embed.hasAttribute('src')).toBe(false);
    expect((host.querySelector('.cal-live') as HTMLElement).style.background).toBe('rgb(10, 11, 12)');
    act(() => updateSettings({ fjEmbed: '' }));
  });

  it.each([
    ['refused', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['silent', null],
  ] as const)('Live says the calendar could not load when the service is %s, and offers Lite', async (_, answer) => {
    vi.useFakeTimers();
    installTestShim(async () => []);
    if (answer) probe = answer;
    await render('ES.v.0');
    expect(fetched).toHaveLength(1);
    expect(fetched[0]).toContain('/widgets/ecocal.aspx?wtype=ECOCAL');
    if (!answer) {
      expect(host.querySelector('iframe')).not.toBeNull();
      await act(async () => {
        vi.advanceTimersByTime(WIDGET_PROBE_MS);
        await flush();
      });
    }
    expect(host.querySelector('iframe')).toBeNull();
    expect(host.querySelector('[role="alert"]')?.textContent).toContain('The calendar could not load.');
    // Trying again asks again, and fails the same way.
    await click(tab('Try again'));
    expect(fetched).toHaveLength(2);
    await act(async () => {
      vi.advanceTimersByTime(WIDGET_PROBE_MS);
      await flush();
    });
    expect(host.querySelector('[role="alert"]')).not.toBeNull();
    await click(tab('Show Lite'));
    expect(localStorage.getItem(MODE_KEY)).toBe('lite');
    expect(host.querySelector('.cal-tab.active')?.textContent).toBe('Lite');
    expect(titles()).toHaveLength(7);
  });

  it('Live never wears the Live mark before the service answers, nor after it failed', async () => {
    vi.useFakeTimers();
    installTestShim(async () => []);
    const dot = () => host.querySelector<HTMLElement>('.cal-dot')!;
    await render();
    // Waiting: a grey dot and a line that says so, never an empty box under "Live".
    expect(dot().title).toBe('Connecting to the calendar…');
    expect(host.querySelector('.cal-wait')?.textContent).toBe('Connecting to the calendar…');
    await act(async () => {
      vi.advanceTimersByTime(WIDGET_PROBE_MS);
      await flush();
    });
    expect(dot().title).toBe('The calendar could not be reached');
    expect(dot().classList.contains('cal-dot-down')).toBe(true);
  });

  it('Live says at once that the calendar could not be reached when there is no network', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    await render();
    expect(fetched).toHaveLength(0);
    expect(host.querySelector('[role="alert"]')?.textContent).toContain('The calendar could not load.');
    expect(host.querySelector<HTMLElement>('.cal-dot')!.title).toBe('The calendar could not be reached');
  });

  it('Live keeps the frame when the service answers, and never asks about a pasted code', async () => {
    probe = () => Promise.resolve(new Response(null, { status: 200 }));
    await render();
    expect(fetched).toHaveLength(1);
    expect(host.querySelector('iframe')?.title).toBe('Economic calendar');
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector<HTMLElement>('.cal-dot')!.title).toBe('Live');
    expect(host.querySelector('.cal-wait')).toBeNull();
    fetched.length = 0;
    probe = () => Promise.reject(new TypeError('Failed to fetch'));
    await act(async () => {
      updateSettings({ fjEmbed: '<div>embed</div>' });
      await flush();
    });
    expect(fetched).toHaveLength(0);
    expect(host.querySelector('iframe')?.getAttribute('srcdoc')).toBe('<div>embed</div>');
    act(() => updateSettings({ fjEmbed: '' }));
  });
});
