import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import GuidedTour from './GuidedTour';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let page: HTMLDivElement;
let root: Root;

function markers(targets: string[]) {
  page.innerHTML = targets.map((t) => `<button data-tour="${t}">${t}</button>`).join('');
}

beforeEach(() => {
  page = document.createElement('div');
  host = document.createElement('div');
  document.body.append(page, host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  page.remove();
});

const press = (key: string) =>
  act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
const text = (sel: string) => host.querySelector(sel)?.textContent;
const buttons = () => [...host.querySelectorAll('.tour-actions button')].map((b) => b.textContent);

describe('guided tour', () => {
  it('walks the steps on screen by key and closes on the last', () => {
    markers(['candles', 'indicators', 'replay', 'dom', 'rail', 'learn']);
    const onClose = vi.fn();
    act(() => root.render(<GuidedTour onClose={onClose} />));
    const dialog = host.querySelector('[role="dialog"]');
    expect(dialog?.getAttribute('aria-label')).toBe('Guided tour');
    expect(text('.tour-count')).toBe('1/6');
    expect(text('.tour-title')).toBe('Chart types');
    expect(buttons()).toEqual(['Skip', 'Next']);
    expect(host.querySelectorAll('.tour-dot')).toHaveLength(6);

    press('ArrowLeft');
    expect(text('.tour-count')).toBe('1/6');
    press('ArrowRight');
    expect(buttons()).toEqual(['Skip', 'Back', 'Next']);
    expect(host.querySelector('.tour-dot.done')).not.toBeNull();
    for (let i = 0; i < 4; i++) press('Enter');
    expect(text('.tour-count')).toBe('6/6');
    expect(text('.tour-title')).toBe('Learn');
    expect(buttons()).toEqual(['Skip', 'Back', 'Done']);
    expect(onClose).not.toHaveBeenCalled();
    press('Enter');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape and on Skip', () => {
    markers(['candles', 'learn']);
    const onClose = vi.fn();
    act(() => root.render(<GuidedTour onClose={onClose} />));
    press('Escape');
    act(() => (host.querySelector('.tour-skip') as HTMLButtonElement).click());
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('draws nothing for a step whose target has gone, and stays open', () => {
    vi.useFakeTimers();
    markers(['candles', 'rail']);
    const onClose = vi.fn();
    act(() => root.render(<GuidedTour onClose={onClose} />));
    expect(host.querySelector('.tour-card')).not.toBeNull();
    page.innerHTML = '';
    act(() => void vi.advanceTimersByTime(400));
    vi.useRealTimers();
    expect(host.querySelector('.tour-card')).toBeNull();
    // Waiting for its view: nothing of the tour over another view, and the keys left alone.
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a step whose target is mounted but out of sight waits for its view', () => {
    markers(['candles', 'rail']);
    const candles = page.querySelector<HTMLElement>('[data-tour="candles"]')!;
    candles.checkVisibility = () => false;
    const onClose = vi.fn();
    act(() => root.render(<GuidedTour onClose={onClose} />));
    expect(host.querySelector('.tour-card')?.getAttribute('data-step')).toBe('rail');
  });
});
