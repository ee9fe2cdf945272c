import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  coalesced,
  createNotifier,
  currentSettings,
  DEFAULT_SETTINGS,
  readSettings,
  repaintInterval,
  resetSettingsForTests,
  SETTINGS_KEY,
  subscribeSettings,
  updateSettings,
} from './store';
import { settingsBag } from './settingsSource';

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null');
const store = (v: unknown) => localStorage.setItem(SETTINGS_KEY, typeof v === 'string' ? v : JSON.stringify(v));

beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
});

describe('loading', () => {
  it('has the 42 fields with their defaults', () => {
    expect(Object.keys(DEFAULT_SETTINGS)).toHaveLength(42);
    expect(readSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('lays stored fields over the defaults and keeps unknown ones', () => {
    store({ dataRate: 'slow', futureField: { x: 1 } });
    const s = readSettings();
    expect(s.dataRate).toBe('slow');
    expect(s.futureField).toEqual({ x: 1 });
    expect(s.alertVolume).toBe(0.22);
  });

  it.each([
    [
      ['side', 'nope', 'side'],
      ['side', 'chart', 'dom'],
    ],
    ['side', ['chart', 'dom', 'side']],
    [['dom'], ['dom', 'chart', 'side']],
    [null, ['chart', 'dom', 'side']],
    [
      ['side', 'dom', 'chart'],
      ['side', 'dom', 'chart'],
    ],
  ])('paneOrder %j loads as %j', (stored, want) => {
    store({ paneOrder: stored });
    expect(readSettings().paneOrder).toEqual(want);
  });

  it.each([
    ['http://localhost:1234/v1/chat/completions', ''],
    ['http://localhost:8767/v1/chat/completions', 'http://localhost:8767/v1/chat/completions'],
  ])('llmUrl %s loads as %j', (url, want) => {
    store({ llmUrl: url });
    expect(readSettings().llmUrl).toBe(want);
  });

  it.each(['not json', '[1,2]', '42', 'null'])('unreadable %j: defaults, text kept aside as .corrupt', (text) => {
    store(text);
    expect(readSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.getItem(`${SETTINGS_KEY}.corrupt`)).toBe(text);
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(text);
  });
});

describe('checking stored fields', () => {
  // field, stored value, value read back
  it.each<[string, unknown, unknown]>([
    ['chartTimezone', 'Mars/Olympus_Mons', ''],
    ['chartTimezone', 'Eastern Time', ''],
    ['chartTimezone', 42, ''],
    ['chartTimezone', 'America/New_York', 'America/New_York'],
    ['chartTimezone', '', ''],
    ['alertVolume', '0.4', 0.22],
    ['alertVolume', 'loud', 0.22],
    ['alertVolume', 7, 0.22],
    ['alertVolume', -0.5, 0.22],
    ['alertVolume', null, 0.22],
    ['alertVolume', 0.4, 0.4],
    ['alertVolume', 0, 0],
    ['maxOrderQty', '10', 50],
    ['maxOrderQty', -5, 50],
    ['maxOrderQty', 0, 0],
    ['priceBandPct', true, 10],
    ['maxPositionUsd', 1e6, 1e6],
    ['axisTextSize', 400, 12],
    ['axisTextSize', 13, 13],
    ['dataRate', 'turbo', 'fast'],
    ['dataRate', 'slow', 'slow'],
    ['activeBroker', 'nobroker', 'paper'],
    ['activeBroker', 7, 'paper'],
    ['activeBroker', 'kraken', 'kraken'],
    ['iconRailSide', 'bottom', 'right'],
    ['gridStyle', 'dotted', 'dashed'],
    ['scaleMode', 'LOG', 'normal'],
    ['chartBgMode', 'gradient', 'gradient'],
    ['alertSound', 'false', true],
    ['alertSound', 0, true],
    ['alertSound', false, false],
    ['chartShowGrid', null, true],
    ['clock12h', 'yes', false],
    ['cloudPaper', [true], false],
    ['candleUpColor', 'not a colour', '#26a69a'],
    ['candleUpColor', 12, '#26a69a'],
    ['candleUpColor', '#fff', '#fff'],
    ['chartBgColor', 'rgba(1, 2, 3, 0.5)', 'rgba(1, 2, 3, 0.5)'],
    ['llmUrl', 5, ''],
    ['paperBalance', { amount: 5 }, '100000'],
    ['paperBalance', '25000', '25000'],
    ['paneOrder', { chart: 1 }, ['chart', 'dom', 'side']],
    ['paneOrder', [1, 'dom'], ['dom', 'chart', 'side']],
  ])('%s stored as %j reads as %j', (field, value, want) => {
    store({ [field]: value, dataRate: field === 'dataRate' ? value : 'normal', futureField: 'kept' });
    const s = readSettings();
    expect(s[field]).toEqual(want);
    // the other fields are untouched
    if (field !== 'dataRate') expect(s.dataRate).toBe('normal');
    expect(s.futureField).toBe('kept');
  });

  it('copies a text with unusable fields aside once, and the next update writes the defaults', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store({ chartTimezone: 'Nowhere/Land', alertVolume: '1', dataRate: 'slow' });
    const text = localStorage.getItem(SETTINGS_KEY);
    const s = readSettings();
    expect([s.chartTimezone, s.alertVolume, s.dataRate]).toEqual(['', 0.22, 'slow']);
    expect(localStorage.getItem(`${SETTINGS_KEY}.corrupt`)).toBe(text);
    readSettings();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('alertVolume, chartTimezone');
    expect(currentSettings().chartTimezone).toBe('');
    updateSettings({ clock12h: true });
    expect(stored()).toMatchObject({ chartTimezone: '', alertVolume: 0.22, dataRate: 'slow', clock12h: true });
    warn.mockRestore();
  });

  it('keeps no copy when every field is usable', () => {
    store({ chartTimezone: 'Asia/Tokyo', alertVolume: 0.12 });
    readSettings();
    expect(localStorage.getItem(`${SETTINGS_KEY}.corrupt`)).toBeNull();
  });
});

describe('updating', () => {
  it('never stores the three typed keys, but keeps them in memory', () => {
    updateSettings({ polygonKey: 'pk-1', databentoKey: 'db-1', llmKey: 'llm-1' });
    expect(stored()).toMatchObject({ polygonKey: '', databentoKey: '', llmKey: '' });
    expect(localStorage.getItem(SETTINGS_KEY)).not.toMatch(/pk-1|db-1|llm-1/);
    expect(currentSettings().polygonKey).toBe('pk-1');
    updateSettings({ dataRate: 'normal' });
    expect(currentSettings().polygonKey).toBe('pk-1');
    resetSettingsForTests();
    expect(currentSettings().polygonKey).toBe('');
  });

  it('two updates in a row keep both changes', () => {
    updateSettings({ dataRate: 'slow' });
    updateSettings({ alertSound: false });
    expect(stored()).toMatchObject({ dataRate: 'slow', alertSound: false });
  });

  it('two windows: a stale copy never undoes the other window’s patch', () => {
    currentSettings(); // this window loads the defaults (activeBroker "paper")
    // Another window switches the broker away from the one this window still shows.
    store({ ...DEFAULT_SETTINGS, activeBroker: 'rithmic', paneOrder: ['side', 'chart', 'dom'] });
    updateSettings({ candleUpColor: '#00ff00' });
    expect(stored()).toMatchObject({
      activeBroker: 'rithmic',
      candleUpColor: '#00ff00',
      paneOrder: ['side', 'chart', 'dom'],
    });
    expect(currentSettings().activeBroker).toBe('rithmic');
    // The paper broker and the risk check read the stored object through this store
    // (trading/paperSettings.test.ts checks their side of it).
    expect(settingsBag().activeBroker).toBe('rithmic');
  });

  it('refreshes on the storage event of another window and tells subscribers', () => {
    const seen: string[] = [];
    subscribeSettings(() => seen.push(String(currentSettings().activeBroker)));
    updateSettings({ llmKey: 'in-memory' });
    store({ activeBroker: 'alpaca' });
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }));
    expect(currentSettings().activeBroker).toBe('alpaca');
    expect(currentSettings().llmKey).toBe('in-memory');
    window.dispatchEvent(new StorageEvent('storage', { key: 'lodestone.other' }));
    expect(seen).toEqual(['paper', 'alpaca']);
  });

  it('a damaged stored object is not laid under a patch: this window’s copy is', () => {
    updateSettings({ dataRate: 'slow' });
    store('{broken');
    updateSettings({ alertSound: false });
    expect(stored()).toMatchObject({ dataRate: 'slow', alertSound: false });
  });

  it('notifies subscribers synchronously in subscription order; unsubscribe stops it', () => {
    const order: number[] = [];
    const un1 = subscribeSettings(() => order.push(1));
    subscribeSettings(() => order.push(2));
    updateSettings({ clock12h: true });
    un1();
    updateSettings({ clock12h: false });
    expect(order).toEqual([1, 2, 2]);
  });
});

describe('repaint rate', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['fast', 0],
    ['normal', 200],
    ['slow', 600],
    ['other', 0],
  ])('%s -> %i ms', (rate, ms) => expect(repaintInterval(rate)).toBe(ms));

  it('collapses requests while a call is pending, with the latest arguments', () => {
    vi.useFakeTimers();
    updateSettings({ dataRate: 'normal' });
    const fn = vi.fn();
    const draw = coalesced(fn);
    draw(1);
    draw(2);
    draw(3);
    vi.advanceTimersByTime(199);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([[3]]);
    draw(4);
    vi.advanceTimersByTime(200);
    expect(fn.mock.calls).toEqual([[3], [4]]);
  });
});

describe('change notifier', () => {
  it('emits to a snapshot of listeners, skipping one that throws', () => {
    const n = createNotifier<number>();
    const got: string[] = [];
    let un2: () => void = () => {};
    n.subscribe((v) => {
      got.push(`a${v}`);
      un2();
      n.subscribe((w) => got.push(`late${w}`));
    });
    n.subscribe(() => {
      throw new Error('x');
    });
    un2 = n.subscribe((v) => got.push(`b${v}`));
    n.emit(1);
    expect(got).toEqual(['a1', 'b1']);
  });
});
