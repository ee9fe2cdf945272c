import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Tip, TIPS, tipKey, resetTipsForTests } from './TipBox';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  localStorage.clear();
  resetTipsForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

/** Three charts, each showing the footprint tip, and one alerts tip. */
function renderCharts() {
  act(() =>
    root.render(
      <>
        <div className="chart-a">
          <Tip name="footprint" />
        </div>
        <div className="chart-b">
          <Tip name="footprint" />
        </div>
        <div className="chart-c">
          <Tip name="footprint" />
        </div>
        <Tip name="alerts" />
      </>,
    ),
  );
}
const shown = (key: string) => host.querySelectorAll(`[data-tip="${key}"]`).length;
const button = (scope: string, text: string) =>
  [...host.querySelectorAll(`${scope} button`)].find((b) => b.textContent === text) as HTMLButtonElement;

describe('tips', () => {
  it('writes the Desk tip as written, with a straight apostrophe', () => {
    expect(TIPS.desk.body).toContain("the day's events");
    expect(TIPS.desk.body).not.toContain('\u2019');
  });

  it.each(['Got it', 'More in Learn'])('"%s" in one chart hides the tip in every chart at once', (label) => {
    renderCharts();
    expect(shown(tipKey('footprint'))).toBe(3);
    act(() => button('.chart-b', label).click());
    expect(shown(tipKey('footprint'))).toBe(0);
    expect(shown(tipKey('alerts'))).toBe(1);
    expect(localStorage.getItem(tipKey('footprint'))).toBe('1');
  });

  it('a dismissal in another window hides the tip here too', () => {
    renderCharts();
    act(() => {
      localStorage.setItem(tipKey('footprint'), '1');
      window.dispatchEvent(new StorageEvent('storage', { key: tipKey('footprint'), newValue: '1' }));
    });
    expect(shown(tipKey('footprint'))).toBe(0);
    expect(shown(tipKey('alerts'))).toBe(1);
  });

  it('a dismissed tip stays hidden when storage refuses the write', () => {
    renderCharts();
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error('full');
    };
    try {
      act(() => button('.chart-a', 'Got it').click());
    } finally {
      Storage.prototype.setItem = setItem;
    }
    expect(shown(tipKey('footprint'))).toBe(0);
    expect(localStorage.getItem(tipKey('footprint'))).toBeNull();
  });
});
