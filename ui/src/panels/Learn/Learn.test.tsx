import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Learn from './Learn';
import { cellOpacity, DESCRIPTIONS } from './Illustrations';
import { GROUPS } from './topics';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const open = () => [...host.querySelectorAll('.learn-topic.open')].map((s) => (s as HTMLElement).dataset.topic);
const click = (id: string) =>
  act(() => (host.querySelector(`[data-topic="${id}"] .learn-toggle`) as HTMLButtonElement).click());

describe('in-app guide', () => {
  it('has its head, three groups and the closing topic, with tape open first', () => {
    const startTour = vi.fn();
    act(() => root.render(<Learn startTour={startTour} />));
    expect(host.querySelector('.learn-kicker')?.textContent).toBe('LEARN');
    expect(host.querySelector('.learn-sub')?.textContent).toBe('how everything here works');
    expect([...host.querySelectorAll('.learn-group-label')].map((e) => e.textContent)).toEqual([
      'Reading the chart',
      'The workspace',
      'Trading',
    ]);
    expect(host.querySelectorAll('.learn-topic')).toHaveLength(21);
    expect(open()).toEqual(['tape']);
    expect(host.querySelector('[data-topic="tape"] .learn-caret')?.textContent).toBe('▾');
    expect(host.querySelector('[data-topic="heat"] .learn-caret')?.textContent).toBe('▸');
    act(() => (host.querySelector('.learn-tour') as HTMLButtonElement).click());
    expect(startTour).toHaveBeenCalledTimes(1);
  });

  it('opens one topic at a time; clicking the open one closes it', () => {
    act(() => root.render(<Learn startTour={() => {}} />));
    click('heat');
    expect(open()).toEqual(['heat']);
    expect(host.querySelector('[data-topic="heat"] .learn-where')?.textContent).toBe(
      'Indicators menu, Order flow section',
    );
    expect(host.querySelector('[data-topic="heat"] svg')?.getAttribute('aria-label')).toBe(DESCRIPTIONS.heatmap);
    click('heat');
    expect(open()).toEqual([]);
  });

  it('shows no where line on the closing topic, and no tour button without the action', () => {
    act(() => root.render(<Learn />));
    expect(host.querySelector('.learn-tour')).toBeNull();
    click('honest');
    expect(host.querySelector('[data-topic="honest"] .learn-title')?.textContent).toBe('A straight word');
    expect(host.querySelector('[data-topic="honest"] .learn-where')).toBeNull();
    expect(host.querySelector('[data-topic="honest"] p')).not.toBeNull();
  });

  it('reads the Options gamma paragraph as one sentence around the disclaimer', () => {
    act(() => root.render(<Learn />));
    click('options');
    const paras = [...host.querySelectorAll('[data-topic="options"] p')].map((p) => p.textContent);
    expect(paras).toHaveLength(2);
    expect(paras[1]).toBe(
      'The gamma view estimates dealer exposure per strike from the chain. Open interest shows how many contracts exist, never who is long or short. These figures assume dealers are long calls and short puts against customer flow, the standard convention, and open interest settles once a day. Treat them as a positioning model re-evaluated against live spot, not as a reading of the book.',
    );
  });

  it('draws the footprint and ladder figures, cells shaded by their share', () => {
    act(() => root.render(<Learn />));
    click('footprint');
    const fp = host.querySelector('[data-art="footprint"]') as SVGElement;
    expect(fp.getAttribute('aria-label')).toBe('One footprint bar: sell volume left, buy volume right, per price');
    expect([...fp.querySelectorAll('.learn-fig')].map((t) => t.textContent)).toEqual([
      '38',
      '12',
      '17',
      '54',
      '9',
      '26',
    ]);
    expect(Number(fp.querySelector('rect')?.getAttribute('fill-opacity'))).toBeCloseTo(cellOpacity(38 / 50));
    click('dom');
    const ladder = host.querySelector('[data-art="ladder"]') as SVGElement;
    expect([...ladder.querySelectorAll('.learn-fig')].map((t) => t.textContent)).toEqual([
      '28,751',
      '28,750',
      '28,749',
      '28,748',
      '28,747',
    ]);
    expect([...ladder.querySelectorAll('rect')].map((r) => r.getAttribute('width'))).toEqual([
      '62',
      '104',
      '40',
      '88',
      '128',
    ]);
    expect(ladder.textContent).toContain('asks: sellers waiting');
  });

  it('has where texts on every grouped topic', () => {
    for (const g of GROUPS) for (const t of g.topics) expect(t.where.length, t.id).toBeGreaterThan(0);
  });
});
