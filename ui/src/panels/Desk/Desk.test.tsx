import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import { findInstrument } from '../../market/instruments';
import { getStatus } from '../../market/status';
import { currentSettings, resetSettingsForTests, updateSettings } from '../../settings/store';
import { useAiSwitch } from '../../ai/aiSwitch';
import { DEMO_EVENTS } from '../../news/loaders';
import Desk, { type DeskProps } from './Desk';
import { SEARCH_DELAY_MS } from './ModelPicker';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeTestShim();
  vi.useRealTimers();
});

const props = (over: Partial<DeskProps> = {}): DeskProps => ({
  instrument: findInstrument('CL')!,
  watch: ['CL', 'ES'],
  events: [{ title: 'Hormuz' }],
  aiEnabled: true,
  onToggleAi: () => {},
  forecastOn: false,
  onForecastToggle: () => {},
  ...over,
});
const text = () => host.textContent ?? '';
const button = (label: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const setValue = (el: HTMLInputElement | HTMLTextAreaElement, v: string) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, v);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const settle = async () => {
  for (let i = 0; i < 4; i++) await act(async () => flush(10));
};

describe('Desk', () => {
  it('while Local AI is off shows only the switch and the card; the card turns it on', () => {
    const onToggleAi = vi.fn();
    act(() => root.render(<Desk {...props({ aiEnabled: false, onToggleAi })} />));
    expect(host.querySelectorAll('.desk-bar input')).toHaveLength(1);
    expect(host.querySelector('.desk-analysis')).toBeNull();
    expect(text()).toContain('Local AI is off');
    act(() => button('Turn on Local AI').click());
    expect(onToggleAi).toHaveBeenCalledWith(true);
  });

  it('outside the shell runs the labelled demo analysis with the equity sentences for a stock', async () => {
    const aapl = { ...findInstrument('CL')!, symbol: 'AAPL', name: 'Apple', dbSymbol: 'stock:AAPL' };
    act(() => root.render(<Desk {...props({ instrument: aapl, events: [] })} />));
    expect(text()).toContain('AAPL · Apple · 0 headlines feeding the panel');
    await act(async () => button('Run analysis').click());
    await settle();
    const cards = [...host.querySelectorAll('.desk-card-title')].map((c) => c.textContent);
    expect(cards).toEqual([
      'Fundamentals Analyst',
      'Sentiment Analyst',
      'News / Macro Analyst',
      'Technical Analyst',
      '▲ Bull',
      '▼ Bear',
      "Trader's call",
      'Risk manager',
    ]);
    expect(host.querySelector('.desk-card-text')?.textContent).toMatch(/^Revenue growth is holding/);
    expect(button('Run analysis').disabled).toBe(false);
  });

  it('inside the shell shows a failed analysis above the demo, and a failed chat above its demo reply', async () => {
    installTestShim(async (name) => {
      if (name === 'run_analysis' || name === 'agent_chat') throw 'model unreachable';
      if (name === 'load_events') return [{ title: 'Fed holds' }];
      if (name === 'list_models') return [];
      return null;
    });
    act(() => root.render(<Desk {...props()} />));
    await settle();
    await act(async () => button('Run analysis').click());
    await settle();
    expect(host.querySelector('.desk-error')?.textContent).toBe('model unreachable');
    expect(host.querySelector('.desk-error + .desk-result')).not.toBeNull();
    const box = host.querySelector('.desk-input textarea') as HTMLTextAreaElement;
    act(() => setValue(box, '   '));
    expect(button('Send').disabled).toBe(true);
    act(() => setValue(box, 'what now?'));
    await act(async () => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    const bubbles = [...host.querySelectorAll('.desk-bubble')].map((b) => b.textContent);
    expect(bubbles[0]).toBe('what now?');
    expect(bubbles[1]).toBe('⚠ model unreachable');
    expect(bubbles[2]).toContain('"what now?"');
  });

  it('an analysis fed a generated price or demo headlines tells the model so and is labelled', async () => {
    const analysis = {
      contract: 'CL · Crude Oil (WTI)',
      analysts: [{ role: 'Fundamentals Analyst', text: 'tight' }],
      bull: 'b',
      bear: 'r',
      decision: 'LONG',
      risk: 'ok',
    };
    let history: unknown = null;
    const shim = installTestShim(async (name) => {
      if (name === 'run_analysis') return analysis;
      if (name === 'load_history') {
        if (history === null) throw 'DATABENTO_API_KEY not set';
        return history;
      }
      return null;
    });
    const context = () => (shim.named('run_analysis').at(-1) as { context: string }).context;
    const marker = () => host.querySelector('.desk-result .demo-marker')?.textContent ?? null;

    // No data key, feeds down: the generated price and the demo headlines.
    act(() => root.render(<Desk {...props({ events: [...DEMO_EVENTS] })} />));
    await act(async () => button('Run analysis').click());
    await settle();
    expect(context()).toMatch(/^NOTE: the price and the headlines are demo data/);
    expect(context()).toContain('Recent headlines (DEMO DATA, not real news):\n- ');
    expect(context()).toContain('Price (DEMO DATA, synthetic, not a real quote): CL · Crude Oil (WTI) last ');
    expect(marker()).toContain('Built on demo data');
    expect(marker()).toContain('the price and the headlines are demo data');
    expect(host.querySelector('.desk-card-text')?.textContent).toBe('tight');

    // Real bars, demo headlines.
    history = [{ time: 60, open: 70, high: 71, low: 69, close: 70.5, volume: 3 }];
    await act(async () => button('Run analysis').click());
    await settle();
    expect(context()).toMatch(/^NOTE: the headlines are demo data/);
    expect(context()).toContain('Price: CL · Crude Oil (WTI) last 70.5');
    expect(marker()).toContain('the headlines are demo data');

    // Everything real: no note, no label.
    act(() => root.render(<Desk {...props({ events: [{ title: 'Fed holds' }] })} />));
    await act(async () => button('Run analysis').click());
    await settle();
    expect(context()).toBe(
      'Recent headlines:\n- Fed holds\n\nPrice: CL · Crude Oil (WTI) last 70.5 (0.00% over the session).',
    );
    expect(marker()).toBeNull();
    expect(host.querySelector('.desk-card-text')?.textContent).toBe('tight');
  });

  it('tells the desk agent when its headlines are the demo ones', async () => {
    const shim = installTestShim(async (name) => {
      if (name === 'load_events') throw 'feeds down';
      if (name === 'agent_chat') return 'ok';
      return [];
    });
    act(() => root.render(<Desk {...props()} />));
    await settle();
    act(() => setValue(host.querySelector('.desk-input textarea') as HTMLTextAreaElement, 'hi'));
    await act(async () => button('Send').click());
    await settle();
    const [{ messages }] = shim.named('agent_chat') as Array<{ messages: Array<{ role: string; content: string }> }>;
    expect(messages[0].content).toContain(
      'Recent events on the radar (DEMO DATA: the news feeds are down, these are not real headlines):',
    );
  });

  it('sends the agent prompt with the focus, watchlist and the first six headline titles', async () => {
    const shim = installTestShim(async (name) => {
      if (name === 'load_events') return Array.from({ length: 8 }, (_, i) => ({ title: `t${i}` }));
      if (name === 'agent_chat') return '  fine  ';
      return [];
    });
    act(() => root.render(<Desk {...props()} />));
    await settle();
    act(() => setValue(host.querySelector('.desk-input textarea') as HTMLTextAreaElement, 'hi'));
    await act(async () => button('Send').click());
    await settle();
    const [{ messages }] = shim.named('agent_chat') as Array<{ messages: Array<{ role: string; content: string }> }>;
    expect(messages[0].role).toBe('system');
    expect(messages[0].content.split('\n').slice(2)).toEqual([
      'Current focus: CL (Crude Oil (WTI)).',
      'Watchlist: CL, ES.',
      'Recent events on the radar:',
      ...['t0', 't1', 't2', 't3', 't4', 't5'].map((t) => `- ${t}`),
    ]);
    expect(host.querySelectorAll('.desk-bubble.assistant')[0].textContent).toBe('fine');
  });
});

describe('local model picker', () => {
  const openPicker = async () => {
    await act(async () => (host.querySelector('.desk-model') as HTMLButtonElement).click());
    await settle();
  };
  const tab = (label: string) =>
    act(() => ([...host.querySelectorAll('.mp-tab')].find((t) => t.textContent === label) as HTMLElement).click());

  it('searches 350 ms after typing, and "Use “x”" chooses a name no server lists', async () => {
    vi.useFakeTimers();
    const shim = installTestShim(async (name) => {
      if (name === 'list_models') return ['hermes3'];
      if (name === 'search_models') return [{ id: 'org/m-GGUF', downloads: 12345, likes: 7, gguf: true }];
      if (name === 'runtime_status')
        return { installed: true, running_model: null, download_pct: null, backend: null, gpu: false };
      if (name === 'ollama_available') return true;
      if (name === 'recommended_models')
        return { hw: { ram_gb: 32, usable_gb: 20, gpu_name: null, vram_gb: null, backend: 'cpu' }, models: [] };
      return null;
    });
    act(() => root.render(<Desk {...props()} />));
    await openPicker();
    expect(text()).toContain('CPU · 32 GB RAM · budget ~20 GB');
    expect(text()).toContain('Could not reach Hugging Face. Check your connection and reopen.');
    tab('Download');
    act(() => setValue(host.querySelector('.mp-search') as HTMLInputElement, 'qwen'));
    expect(text()).toContain('Searching…');
    await act(async () => vi.advanceTimersByTime(349));
    expect(shim.named('search_models')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(shim.named('search_models')).toEqual([{ query: 'qwen' }]);
    expect(host.querySelector('.mp-hit-id')?.textContent).toContain('↓12,345 ♥7');
    tab('Installed');
    act(() => setValue(host.querySelector('.mp-search') as HTMLInputElement, 'my-model'));
    await act(async () => button('Use “my-model”').click());
    expect(currentSettings().llmModel).toBe('my-model');
    expect(host.querySelector('.mp')).toBeNull();
    expect(shim.named('set_llm_config').at(-1)).toEqual({ url: '', model: 'my-model' });
  });

  it('a run stores id:quant and goes to Installed; the busy id disables every run button', async () => {
    let finish: (url: string) => void = () => {};
    installTestShim(async (name) => {
      if (name === 'run_bundled_model') return new Promise<string>((ok) => (finish = ok));
      if (name === 'recommended_models')
        return {
          hw: { ram_gb: 16, usable_gb: 10, gpu_name: 'RTX 4070', vram_gb: 12, backend: 'cuda' },
          models: [
            {
              id: 'a/one',
              label: 'One',
              tag: 'fast',
              quant: 'Q4_K_M',
              est_gb: 4.4,
              fits: true,
              speed_tps: 41.6,
              fit_level: 'good',
            },
            {
              id: 'b/two',
              label: 'Two',
              tag: 'big',
              quant: 'Q4_K_M',
              est_gb: 40,
              fits: false,
              speed_tps: 2,
              fit_level: 'too_tight',
            },
          ],
        };
      if (name === 'runtime_status')
        return { installed: true, running_model: 'a/one', download_pct: 99.5, backend: 'cpu', gpu: false };
      if (name === 'list_models') return [];
      return null;
    });
    act(() => root.render(<Desk {...props()} />));
    await openPicker();
    expect(text()).toContain('RTX 4070 · 12 GB VRAM · budget ~10 GB');
    expect(text()).toContain('Q4_K_M · ~4.4 GB · ~42 tok/s');
    expect(text()).toContain('too big');
    await act(async () => button('Run').click());
    const runs = [...host.querySelectorAll('.mp-run')] as HTMLButtonElement[];
    expect(runs.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Downloading…', true],
      ['Run anyway', true],
    ]);
    await act(async () => finish('http://127.0.0.1:8767/v1/chat/completions'));
    await settle();
    expect(currentSettings().llmModel).toBe('a/one:Q4_K_M');
    expect(currentSettings().llmUrl).toBe('http://127.0.0.1:8767/v1/chat/completions');
    expect(host.querySelector('.mp')).toBeNull();
    await openPicker();
    expect(host.querySelector('.mp-tab.on')?.textContent).toBe('Installed');
    expect(text()).toContain('Loading a/one…');
    expect(text()).toContain('Running on the processor, which is slow');
  });

  it('without a server build it can install, the picker sends the user to My server and runs nothing', async () => {
    let pinned = false;
    let installed = false;
    const rec = {
      hw: { ram_gb: 16, usable_gb: 10, gpu_name: null, vram_gb: null, backend: 'cpu' },
      models: [
        {
          id: 'a/one',
          label: 'One',
          tag: 'fast',
          quant: 'Q4_K_M',
          est_gb: 4,
          fits: true,
          speed_tps: 9,
          fit_level: 'good',
        },
      ],
    };
    const shim = installTestShim(async (name) => {
      if (name === 'bundled_model_available') return pinned;
      if (name === 'runtime_status')
        return { installed, running_model: null, download_pct: null, backend: null, gpu: false };
      if (name === 'recommended_models') return rec;
      if (name === 'search_models') return [{ id: 'org/m-GGUF', downloads: 1, likes: 1, gguf: true }];
      if (name === 'model_fit')
        return { params_b: 7, ram_gb: 16, usable_gb: 10, gpu_name: null, vram_gb: null, backend: 'cpu', quants: [] };
      return [];
    });
    act(() => root.render(<Desk {...props()} />));
    await openPicker();
    expect(text()).toContain('The built-in model server is not available in this build.');
    expect(text()).toContain('point lodestone at Ollama, LM Studio or any chat-completions server');
    const run = button('Run');
    expect(run.disabled).toBe(true);
    await act(async () => run.click());
    expect(shim.named('run_bundled_model')).toEqual([]);

    // The same on a hub result's quantisations.
    tab('Download');
    act(() => setValue(host.querySelector('.mp-search') as HTMLInputElement, 'm'));
    // The search waits SEARCH_DELAY_MS on a timer: one of that delay set after it fires after it.
    await act(async () => new Promise((ok) => setTimeout(ok, SEARCH_DELAY_MS)));
    await settle();
    await act(async () => (host.querySelector('.mp-hit-id') as HTMLButtonElement).click());
    await settle();
    expect(host.querySelectorAll('.mp-quants .mp-unavailable')).toHaveLength(1);
    expect(([...host.querySelectorAll('.mp-quants .mp-run')] as HTMLButtonElement[]).every((b) => b.disabled)).toBe(
      true,
    );
    await act(async () => button('Go to My server →').click());
    expect(host.querySelector('.mp-tab.on')?.textContent).toBe('My server');

    // A pinned build, or one installed already, runs as before.
    for (const [p, i] of [
      [true, false],
      [false, true],
    ]) {
      pinned = p;
      installed = i;
      act(() => root.unmount());
      root = createRoot(host);
      act(() => root.render(<Desk {...props()} />));
      await openPicker();
      expect(text()).not.toContain('not available in this build');
      expect(button('Run').disabled).toBe(false);
    }
  });

  it('the local preset pushes an empty URL and model; the key field is a password without autocomplete', async () => {
    updateSettings({ llmUrl: 'https://api.openai.com/v1/chat/completions', llmModel: 'gpt-4o-mini', llmKey: 'sk-1' });
    const shim = installTestShim(async () => []);
    act(() => root.render(<Desk {...props()} />));
    await openPicker();
    tab('My server');
    const key = host.querySelector('.mp-server input[type=password]') as HTMLInputElement;
    expect(key.getAttribute('autocomplete')).toBe('off');
    expect(localStorage.getItem('lodestone.settings') ?? '').not.toContain('sk-1');
    const select = host.querySelector('.mp-server select') as HTMLSelectElement;
    act(() => {
      select.value = 'local';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(shim.named('set_llm_config').at(-1)).toEqual({ url: '', model: '' });
    expect(shim.named('set_llm_key').at(-1)).toEqual({ key: 'sk-1' });
    expect(host.querySelector('.mp-server input[type=password]')).toBeNull();
  });
});

describe('Local AI switch', () => {
  function Probe({ off }: { off: () => void }) {
    const [on, set] = useAiSwitch(off);
    return (
      <button type="button" onClick={() => set(!on)}>
        {on ? 'on' : 'off'}
      </button>
    );
  }

  it('tells the backend at start and on change, probes every 20 s while on, and stops the model when off', async () => {
    vi.useFakeTimers();
    localStorage.setItem('lodestone.ai.enabled', 'true');
    const shim = installTestShim(async (name) => (name === 'probe_llm' ? true : null));
    const off = vi.fn();
    act(() => root.render(<Probe off={off} />));
    expect(text()).toBe('off');
    expect(shim.named('set_ai_enabled')).toEqual([{ enabled: false }]);
    await act(async () => button('off').click());
    await settle();
    expect(localStorage.getItem('lodestone.ai.enabled')).toBe('1');
    expect(shim.named('probe_llm')).toHaveLength(1);
    expect(getStatus().model).toBe('on');
    await act(async () => vi.advanceTimersByTime(40_000));
    expect(shim.named('probe_llm')).toHaveLength(3);
    await act(async () => button('on').click());
    expect(off).toHaveBeenCalled();
    expect(shim.named('stop_bundled_model')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(40_000));
    expect(shim.named('probe_llm')).toHaveLength(3);
    expect(shim.named('set_ai_enabled').map((a) => a.enabled)).toEqual([false, true, false]);
  });
});
