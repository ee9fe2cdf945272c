import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShim, removeTestShim } from '../../bridge/testShim';
import { resetFallbacks } from '../../news/liveOrDemo';
import { loadEvents } from '../../news/loaders';
import type { MarketEvent } from '../../news/types';
import { findInstrument, type Instrument } from '../../market/instruments';
import NewsPanel, { FOCUS_KEY, type NewsPanelProps } from './NewsPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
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
  vi.restoreAllMocks();
});

const now = Math.floor(Date.now() / 1000);
const ev = (p: Partial<MarketEvent>): MarketEvent => ({
  id: p.title ?? 'x',
  time: now - 120,
  quality: 'minute',
  title: 'headline',
  category: 'energy',
  source: 'wire',
  ...p,
});

const CL = findInstrument('CL') as Instrument;
const props = (p: Partial<NewsPanelProps>): NewsPanelProps => ({
  events: [],
  instruments: [CL],
  companyNews: [],
  subject: null,
  dbSymbol: 'ES.v.0',
  ...p,
});
const render = (p: NewsPanelProps) => act(() => root.render(<NewsPanel {...p} />));
const titles = () => [...host.querySelectorAll('.news-title')].map((e) => e.textContent);
const click = (el: Element | null | undefined) =>
  act(() => {
    (el as HTMLElement).click();
  });
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text);

describe('news panel', () => {
  it('tabs, focus and chips narrow the feed, and the focus switch is stored', () => {
    const events = [
      ev({ title: 'Tariff talk', category: 'macro', tags: ['tariffs'] }),
      ev({ title: 'Crude Oil spikes', category: 'energy', tags: ['CL'] }),
      ev({ title: 'Storm nears', category: 'weather' }),
    ];
    render(props({ events }));
    expect(titles()).toEqual(['Tariff talk']);
    expect(button('Focus')?.className).toContain('active');
    click(button('Focus'));
    expect(localStorage.getItem(FOCUS_KEY)).toBe('0');
    expect(titles()).toHaveLength(3);
    click(host.querySelector('[data-category="weather"]'));
    expect(titles()).toEqual(['Storm nears']);
    click(host.querySelector('[data-category="weather"]'));
    expect(titles()).toHaveLength(3);
    click(button('My watchlist'));
    expect(titles()).toEqual(['Crude Oil spikes']);
    expect(button('Focus')).toBeUndefined();
    click(button('Signals'));
    expect(host.querySelector('.signal-heading')?.textContent).toBe('Signal Layer');
    expect(host.querySelectorAll('.signal-row')).toHaveLength(3);
    expect(host.querySelectorAll('.signal-alert')).toHaveLength(3);
  });

  it('reads a stored focus of "0" as off', () => {
    localStorage.setItem(FOCUS_KEY, '0');
    render(props({ events: [ev({ title: 'a', tags: ['NVDA'] })] }));
    expect(titles()).toEqual(['a']);
  });

  it('shows found headlines first, replacing a sweep headline of the same title', () => {
    const events = [ev({ title: 'Apple Beats', time: now - 10 }), ev({ title: 'Other news', time: now - 5 })];
    const found = [ev({ title: 'apple beats', time: now - 10, source: 'Company news', instrument: 'AAPL' })];
    render(props({ events, companyNews: found, dbSymbol: 'stock:AAPL', subject: 'Apple', instruments: [] }));
    click(button('Focus'));
    expect(titles()).toEqual(['Other news', 'apple beats']);
  });

  it('renders outside text as text only', () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    render(
      props({
        events: [
          ev({ title: `Hi ${markup}`, reason: markup, summary: `&lt;script&gt;x&lt;/script&gt; ${'y'.repeat(300)}` }),
        ],
        dbSymbol: '',
      }),
    );
    expect(host.querySelector('img, script')).toBeNull();
    expect(host.querySelector('.news-reason')?.textContent).toBe(markup);
    const summary = host.querySelector('.news-summary')?.textContent ?? '';
    expect(summary.endsWith('…')).toBe(true);
    expect(Array.from(summary)).toHaveLength(221);
  });

  it('marks the demo events with the reason when the live call came back empty', async () => {
    installTestShim(async () => []);
    const events = await loadEvents();
    render(props({ events, dbSymbol: '' }));
    expect(titles()).toHaveLength(5);
    expect(host.querySelector('[data-demo-reason]')?.textContent).toContain('live call returned empty');
  });

  it('shows no marker outside the shell', () => {
    render(props({ events: [ev({})], dbSymbol: '' }));
    expect(host.querySelector('[data-demo-reason]')).toBeNull();
  });

  it('opens a story through the shell', () => {
    const { named } = installTestShim();
    render(props({ events: [ev({ url: 'https://example.com/a', source: '' })], dbSymbol: '' }));
    const row = host.querySelector('.news-row.link') as HTMLElement;
    expect(row.title).toMatch(/^Open the full story · \d\d:\d\d UTC$/);
    click(row);
    expect(named('open_external')).toEqual([{ url: 'https://example.com/a' }]);
    expect(host.querySelector('.open-problem')).toBeNull();
  });

  it('shows what to do when nothing could open the story', async () => {
    installTestShim(async (name) => {
      if (name === 'open_external')
        throw 'no web browser could be opened; choose a default web browser in your system settings and try again';
      return null;
    });
    render(props({ events: [ev({ url: 'https://example.com/a', source: '' })], dbSymbol: '' }));
    await act(async () => (host.querySelector('.news-row.link') as HTMLElement).click());
    expect(host.querySelector('.open-problem[role="alert"]')?.textContent).toContain('no web browser could be opened');
  });
});
