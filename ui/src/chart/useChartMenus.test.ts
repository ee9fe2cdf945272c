import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { renderHook, type MountedHook } from './hookHarness';
import { useChartMenus, type ChartMenus } from './useChartMenus';

let mounted: MountedHook<number, ChartMenus>;
let zone: HTMLDivElement;
let search: HTMLDivElement;
let dropdown: HTMLDivElement;
let outside: HTMLDivElement;
const menus = () => mounted.result.current;
const press = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));

beforeEach(() => {
  zone = document.createElement('div');
  search = document.createElement('div');
  dropdown = document.createElement('div');
  dropdown.className = 'ctb-dd';
  dropdown.append(document.createElement('button'));
  outside = document.createElement('div');
  document.body.append(zone, search, dropdown, outside);
  mounted = renderHook((_: number) => useChartMenus(), 0);
  menus().zoneRef.current = zone;
  menus().searchRef.current = search;
});
afterEach(() => {
  mounted.unmount();
  document.body.replaceChildren();
});

describe('chart menus', () => {
  it('close the toolbar dropdown on a press outside it, not inside it', () => {
    act(() => menus().setMenu('tf'));
    press(dropdown.firstElementChild as Element);
    expect(menus().menu).toBe('tf');
    press(outside);
    expect(menus().menu).toBeNull();
  });

  it('close the time-zone menu and the symbol search on a press outside each', () => {
    act(() => {
      menus().setZoneMenu(true);
      menus().setSearchOpen(true);
    });
    press(zone);
    expect(menus().zoneMenu).toBe(true);
    expect(menus().searchOpen).toBe(false);
    act(() => menus().setSearchOpen(true));
    press(search);
    expect(menus().zoneMenu).toBe(false);
    expect(menus().searchOpen).toBe(true);
    press(outside);
    expect(menus().searchOpen).toBe(false);
  });
});
