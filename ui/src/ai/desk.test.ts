import { afterEach, describe, expect, it } from 'vitest';
import { installTestShim, removeTestShim } from '../bridge/testShim';
import {
  agentChat,
  analysisContext,
  changeText,
  demoAnalysis,
  demoChatReply,
  demoInputsText,
  deskAgentPrompt,
  kindOfSymbol,
  runAnalysis,
} from './desk';
import { ollamaName, presetForUrl, runModelName, runtimeLines } from './models';
import { DEMO_EVENTS, isDemoEvent } from '../news/loaders';

afterEach(() => removeTestShim());

const bar = (close: number) => ({ time: 0, open: close, high: close, low: close, close, volume: 1 });

describe('kind of symbol', () => {
  it.each([
    ['ES', 'futures'],
    ['stock:AAPL', 'equity'],
    ['crypto:BTC', 'crypto'],
    ['kraken:PF_XBTUSD', 'crypto'],
    ['tt:ETH/USD', 'crypto'],
    ['fx:EURUSD', 'fx'],
    ['polygon:X', 'futures'],
  ])('%s → %s', (db, kind) => expect(kindOfSymbol(db)).toBe(kind));
});

describe('analysis context', () => {
  it('lists up to ten headlines and the price move', () => {
    const titles = Array.from({ length: 12 }, (_, i) => `h${i}`);
    const ctx = analysisContext('CL · Crude Oil (WTI)', titles, [bar(70), bar(71.4)]);
    expect(ctx).toBe(
      `Recent headlines:\n${titles
        .slice(0, 10)
        .map((t) => `- ${t}`)
        .join('\n')}\n\nPrice: CL · Crude Oil (WTI) last 71.4 (2.00% over the session).`,
    );
  });

  it('reads "- (none)", "?" and 0 without headlines or bars, and never divides by a zero close', () => {
    expect(analysisContext('ES · E-mini', [], [])).toBe(
      'Recent headlines:\n- (none)\n\nPrice: ES · E-mini last ? (0% over the session).',
    );
    expect(changeText([bar(0), bar(5)])).toBe('0');
  });
});

describe('demo inputs', () => {
  it('say which input is made up, in a note first and at each part', () => {
    const plain = analysisContext('CL · Crude', ['h'], [bar(70)]);
    expect(analysisContext('CL · Crude', ['h'], [bar(70)], { price: false, headlines: false })).toBe(plain);
    const price = analysisContext('CL · Crude', ['h'], [bar(70)], { price: true, headlines: false });
    expect(price).toBe(
      'NOTE: the price is demo data (no market data source answered). Treat demo data as placeholders, not facts, ' +
        'and say plainly that your read rests on it.\n\nRecent headlines:\n- h\n\n' +
        'Price (DEMO DATA, synthetic, not a real quote): CL · Crude last 70 (0.00% over the session).',
    );
    const news = analysisContext('CL · Crude', ['h'], [bar(70)], { price: false, headlines: true });
    expect(news).toMatch(/^NOTE: the headlines are demo data \(the news feeds are down\)\./);
    expect(news).toContain('Recent headlines (DEMO DATA, not real news):\n- h');
    expect(demoInputsText({ price: true, headlines: true })).toBe(
      'the price and the headlines are demo data (no market data, news feeds down)',
    );
    expect(demoInputsText({ price: false, headlines: false })).toBe('');
  });

  it('the demo events are told apart from live ones', () => {
    expect(DEMO_EVENTS.every(isDemoEvent)).toBe(true);
    expect(isDemoEvent({ ...DEMO_EVENTS[0] })).toBe(false);
    expect(isDemoEvent(null)).toBe(false);
  });

  it('the desk agent prompt says when its headlines are demo ones', () => {
    const lines = deskAgentPrompt({ symbol: 'CL', name: 'Crude' }, [], ['a'], true).split('\n');
    expect(lines.slice(3)).toEqual([
      'Recent events on the radar (DEMO DATA: the news feeds are down, these are not real headlines):',
      '- a',
    ]);
  });
});

describe('demo output', () => {
  it('labels every analysis text and uses the equity row for stocks', () => {
    const a = demoAnalysis('AAPL · Apple', 'ctx', 'equity');
    const texts = [...a.analysts.map((x) => x.text), a.bull, a.bear, a.decision, a.risk];
    expect(texts.every((t) => t.endsWith(' (preview: run a local model to see the real panel)'))).toBe(true);
    expect(a.analysts.map((x) => x.role)).toEqual([
      'Fundamentals Analyst',
      'Sentiment Analyst',
      'News / Macro Analyst',
      'Technical Analyst',
    ]);
    expect(a.analysts[0].text).toMatch(/^Revenue growth is holding/);
    expect(demoAnalysis('X', '', 'unknown').analysts[0].text).toMatch(/^Inventories drawing/);
  });

  it('quotes at most 80 characters of the last user message, or says "your question"', () => {
    const long = 'x'.repeat(100);
    expect(demoChatReply([{ role: 'user', content: `  ${long} ` }])).toContain(`"${'x'.repeat(80)}" through`);
    expect(demoChatReply([{ role: 'system', content: 's' }])).toContain('reason about your question through');
  });
});

describe('desk agent prompt', () => {
  it('leaves out an empty watchlist and no remembered titles', () => {
    const inst = { symbol: 'CL', name: 'Crude Oil (WTI)' };
    const bare = deskAgentPrompt(inst, [], []).split('\n');
    expect(bare).toHaveLength(3);
    expect(bare[2]).toBe('Current focus: CL (Crude Oil (WTI)).');
    const full = deskAgentPrompt(inst, ['CL', 'ES'], ['a', 'b']).split('\n');
    expect(full.slice(3)).toEqual(['Watchlist: CL, ES.', 'Recent events on the radar:', '- a', '- b']);
  });
});

describe('live or demo inside the shell', () => {
  it('answers the live analysis, or the labelled demo with the failure beside it', async () => {
    const live = { contract: 'c', analysts: [], bull: 'b', bear: 'r', decision: 'd', risk: 'k' };
    const shim = installTestShim(async () => live);
    expect(await runAnalysis('c', 'ctx', 'futures')).toEqual({ analysis: live, failure: null });
    expect(shim.named('run_analysis')).toEqual([{ contract: 'c', context: 'ctx', kind: 'futures' }]);
    installTestShim(async () => {
      throw 'Local AI is off';
    });
    const failed = await runAnalysis('c', 'ctx');
    expect(failed.failure).toBe('Local AI is off');
    expect(failed.analysis.bull).toMatch(/\(preview: run a local model to see the real panel\)$/);
    const chat = await agentChat([{ role: 'user', content: 'hi' }]);
    expect(chat.failure).toBe('Local AI is off');
    expect(chat.reply).toContain('"hi"');
  });
});

describe('model picker helpers', () => {
  it.each([
    ['', 'local'],
    ['http://localhost:8767/v1/chat/completions', 'local'],
    ['http://0.0.0.0:8000/v1/chat/completions', 'local'],
    ['https://api.openai.com/v1/chat/completions', 'openai'],
    ['https://api.groq.com/openai/v1/chat/completions', 'groq'],
    ['https://example.com/v1/chat/completions', 'custom'],
  ])('preset for %s is %s', (url, id) => expect(presetForUrl(url)).toBe(id));

  it('names pulls and runs', () => {
    expect(ollamaName('bartowski/Qwen2.5-7B-Instruct-GGUF')).toBe('hf.co/bartowski/Qwen2.5-7B-Instruct-GGUF');
    expect(ollamaName('hermes3')).toBe('hermes3');
    expect(runModelName('org/m', 'Q4_K_M')).toBe('org/m:Q4_K_M');
    expect(runModelName('org/m', '')).toBe('org/m');
  });

  it('reads the runtime status', () => {
    const s = { installed: true, running_model: 'org/m', download_pct: 42.4, backend: null, gpu: false };
    expect(runtimeLines(s)).toEqual(['Downloading org/m · 42%']);
    expect(runtimeLines({ ...s, download_pct: 99.5, backend: 'cpu' })).toEqual([
      'Loading org/m…',
      'Running on the processor, which is slow',
    ]);
    expect(runtimeLines({ ...s, running_model: null })).toEqual(['Start a model server, then reopen.']);
  });
});
