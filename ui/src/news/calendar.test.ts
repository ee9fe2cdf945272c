// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  calendarRelevant,
  embedBackColor,
  groupByDay,
  impactColor,
  localClock,
  rowTooltip,
  widgetUrl,
} from './calendar';
import type { CalendarEvent } from './types';

const row = (p: Partial<CalendarEvent>): CalendarEvent => ({
  time: 1,
  currency: 'USD',
  title: 't',
  impact: 'Low',
  forecast: '',
  previous: '',
  ...p,
});

describe('calendarRelevant', () => {
  it.each<[Partial<CalendarEvent>, string, boolean]>([
    [{ currency: 'EUR', impact: 'Low' }, '6E.v.0', true],
    [{ currency: 'EUR', impact: 'Low' }, 'ES.v.0', false],
    [{ currency: 'GBP', impact: 'High' }, '6E.v.0', true],
    [{ currency: 'GBP', impact: 'High' }, 'ES.v.0', true],
    [{ currency: 'USD', impact: 'Low' }, 'kraken:PF_XBTUSD', true],
    [{ currency: 'usd', impact: 'Low' }, 'stock:AAPL', true],
    [{ currency: 'ALL', impact: 'Low' }, 'stock:AAPL', true],
    [{ currency: '', impact: 'Low' }, 'stock:AAPL', true],
    [{ currency: 'JPY', impact: 'Holiday' }, 'stock:AAPL', true],
    [{ currency: 'JPY', impact: 'Medium' }, 'stock:AAPL', false],
    [{ currency: 'JPY', impact: 'Medium' }, 'J7.v.0', true],
    [{ currency: 'AUD', impact: 'Medium' }, 'M6A.v.0', true],
  ])('%j for %s: %s', (p, symbol, want) => {
    expect(calendarRelevant(row(p), symbol)).toBe(want);
  });
});

describe('day groups', () => {
  it('sorts earliest first, keeps equal times in order, and starts a group per day label', () => {
    const rows = [
      row({ title: 'b', time: 200 }),
      row({ title: 'c', time: 200 }),
      row({ title: 'zero', time: 0 }),
      row({ title: 'a', time: 100 }),
      row({ title: 'next day', time: 90_000 }),
    ];
    const groups = groupByDay(rows, (t) => `day ${Math.floor(t / 86_400)}`);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.title)])).toEqual([
      ['day 0', ['zero', 'a', 'b', 'c']],
      ['day 1', ['next day']],
    ]);
  });

  it.each([
    [0, '—'],
    [1, /^\d\d:\d\d$/],
  ])('local clock of %i', (t, want) => {
    expect(localClock(t)).toMatch(want);
  });

  it('colours impacts and writes the tooltip', () => {
    expect(['High', 'Medium', 'Low', 'Holiday', 'None'].map(impactColor)).toEqual([
      '#ef5350',
      '#f0b429',
      '#5c6b7a',
      '#42a5f5',
      '#5c6b7a',
    ]);
    expect(rowTooltip(row({ title: 'CPI', forecast: '0.3%', previous: '0.4%' }))).toBe(
      'CPI · forecast 0.3% · previous 0.4%',
    );
    expect(rowTooltip(row({ title: 'CPI', previous: '0.4%' }))).toBe('CPI · previous 0.4%');
  });
});

describe('widget', () => {
  it.each([
    ['<script>x = {backColor="#0a0b0c"}</script>', '#0a0b0c'],
    ["backColor: 'fff'", '#fff'],
    ['backColor = #1234567890', '#1e222d'],
    ['backColor=#12', '#1e222d'],
    ['no colour at all', '#1e222d'],
  ])('background of %j is %s', (code, want) => {
    expect(embedBackColor(code)).toBe(want);
  });

  it('builds the page address with its parameters in order', () => {
    expect(widgetUrl('https://w.example')).toBe(
      'https://w.example/widgets/ecocal.aspx?wtype=ECOCAL&mode=standard&container=fj-eco&width=100%25&height=100%25&backC=1e222d&fontC=b2b5be',
    );
  });
});
