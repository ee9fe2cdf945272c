// The Desk: the AI bar (Local AI switch, model button, chart forecast switch, the forecast
// service field), the eight-role analysis of the focused instrument and the desk agent
// beside it. Outside the shell, and when the model fails, both answer labelled previews;
// inside the shell the failure is shown above them. An analysis fed a generated price or the
// demo headlines tells the model so and is shown as built on demo data.
import { useEffect, useRef, useState } from 'react';
import { insideShell, invoke } from '../../bridge/bridge';
import { useSettings } from '../../settings/store';
import { chartData } from '../../market/marketData';
import type { Instrument } from '../../market/instruments';
import {
  agentChat,
  analysisContext,
  deskAgentPrompt,
  demoInputsText,
  kindOfSymbol,
  probeKronos,
  runAnalysis,
  type Analysis,
  type ChatMessage,
} from '../../ai/desk';
import { loadEventTitles } from '../../ai/events';
import { isDemoEvent } from '../../news/loaders';
import { DemoMarker } from '../../news/DemoMarker';
import { presetForUrl, type PresetId } from '../../ai/models';
import { ModelPicker, useInstalledModels } from './ModelPicker';
import './desk.css';

export interface DeskProps {
  instrument: Instrument;
  /** The watchlist's symbols. */
  watch: string[];
  /** The headlines the shell holds; the Desk reads their titles. */
  events: ReadonlyArray<{ title?: unknown }>;
  aiEnabled: boolean;
  onToggleAi: (on: boolean) => void;
  forecastOn: boolean;
  onForecastToggle: (on: boolean) => void;
}

export default function Desk(p: DeskProps) {
  const [settings, update] = useSettings();
  const [picker, setPicker] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [kronosStatus, setKronosStatus] = useState('');
  // Chosen once from the saved URL; typing another URL later does not change it.
  const [preset, setPreset] = useState<PresetId>(() => presetForUrl(settings.llmUrl));
  const installed = useInstalledModels(p.aiEnabled, settings.llmUrl);

  if (!p.aiEnabled) {
    return (
      <div className="desk">
        <div className="desk-bar">
          <label className="desk-switch">
            <input type="checkbox" checked={false} onChange={(e) => p.onToggleAi(e.target.checked)} /> Local AI
          </label>
        </div>
        <div className="desk-off">
          <h2>Local AI is off</h2>
          <p>
            The Desk runs a multi-agent analyst panel and a chat on a local model, and powers the chart forecast, all on
            your own machine. It&apos;s off by default so lodestone stays light.
          </p>
          <button type="button" className="btn-primary" onClick={() => p.onToggleAi(true)}>
            Turn on Local AI
          </button>
          <p className="desk-hint">
            Needs a local model server: Ollama, LM Studio, vLLM, or your <code>docker compose up</code>. Then pick a
            model from the bar above.
          </p>
        </div>
      </div>
    );
  }

  return (
    <div className="desk">
      <div className="desk-bar">
        <label className="desk-switch">
          <input type="checkbox" checked onChange={(e) => p.onToggleAi(e.target.checked)} /> Local AI
        </label>
        <button
          type="button"
          className="desk-model"
          onClick={() => {
            setPicker((o) => !o);
            installed.refresh();
          }}
        >
          {settings.llmModel || 'choose model'} <span className="desk-caret">▾</span>
        </button>
        <label className="desk-switch">
          <input type="checkbox" checked={p.forecastOn} onChange={(e) => p.onForecastToggle(e.target.checked)} /> Chart
          forecast · Kronos
        </label>
        <button type="button" className="desk-adv-btn" onClick={() => setAdvanced((o) => !o)}>
          {advanced ? 'Hide' : 'Advanced'}
        </button>
      </div>
      {advanced && (
        <div className="desk-adv">
          <label>
            Kronos forecast sidecar
            <input
              value={settings.kronosUrl}
              placeholder="http://localhost:8766 · default"
              spellCheck={false}
              onChange={(e) => update({ kronosUrl: e.target.value })}
              onBlur={() => {
                void (async () => {
                  if (insideShell()) await invoke('set_kronos_url', { url: settings.kronosUrl }).catch(() => {});
                  setKronosStatus('Checking…');
                  setKronosStatus(await probeKronos(insideShell()));
                })();
              }}
            />
          </label>
          {kronosStatus && <div className="desk-adv-status">{kronosStatus}</div>}
          <p className="desk-hint">
            Point the model at your own server under <b>My server</b> in the picker. Kronos forecasts candles; see{' '}
            <code>docs/kronos.md</code>. Everything runs on your machine.
          </p>
        </div>
      )}
      <div className="desk-main">
        <AnalysisPanel {...p} />
        <DeskAgent {...p} />
      </div>
      <ModelPicker
        open={picker}
        onClose={() => setPicker(false)}
        installed={installed}
        preset={preset}
        setPreset={setPreset}
      />
    </div>
  );
}

function AnalysisPanel(p: DeskProps) {
  const inst = p.instrument;
  const [result, setResult] = useState<Analysis | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // What of the last run's inputs was made up, in words; empty when nothing was.
  const [demoBasis, setDemoBasis] = useState('');
  const [running, setRunning] = useState(false);
  const contract = `${inst.symbol} · ${inst.name}`;
  const run = async () => {
    setRunning(true);
    setResult(null);
    setFailure(null);
    setDemoBasis('');
    try {
      let bars: Awaited<ReturnType<ReturnType<typeof chartData>['loadHistory']>> = [];
      let priceDemo = false;
      const data = chartData(inst);
      try {
        bars = await data.loadHistory();
        priceDemo = data.isDemo();
      } catch {
        bars = [];
      } finally {
        // Read once here: it must not hold the data status at "sim" afterwards.
        data.dispose();
      }
      const read = p.events.slice(0, 10);
      const titles = read.map((e) => String(e?.title ?? ''));
      const demo = { price: priceDemo, headlines: read.some(isDemoEvent) };
      const context = analysisContext(contract, titles, bars, demo);
      const answer = await runAnalysis(contract, context, kindOfSymbol(inst.dbSymbol));
      setResult(answer.analysis);
      setFailure(answer.failure);
      setDemoBasis(demoInputsText(demo));
    } finally {
      setRunning(false);
    }
  };
  return (
    <section className="desk-analysis">
      <header className="desk-head">
        <div>
          <h2>THE DESK</h2>
          <div className="desk-sub">
            {inst.symbol} · {inst.name} · {feedingText(p.events)}
          </div>
        </div>
        <button type="button" className="btn-primary" disabled={running} onClick={() => void run()}>
          {running ? 'Agents deliberating…' : 'Run analysis'}
        </button>
      </header>
      {failure && <div className="desk-error">{failure}</div>}
      {running ? (
        <p className="desk-note">
          The panel is deliberating: four analysts → bull/bear debate → trader → risk manager.
          <br />
          On a local model this takes a moment (eight sequential calls).
        </p>
      ) : result ? (
        <div className="desk-result">
          {demoBasis && <DemoMarker what="Built on demo data" reason={demoBasis} />}
          <h3>Analyst team</h3>
          <div className="desk-cards">
            {result.analysts.map((a, i) => (
              <Card key={i} title={a.role} text={a.text} />
            ))}
          </div>
          <h3>The debate</h3>
          <div className="desk-cards two">
            <Card title="▲ Bull" text={result.bull} tone="up" />
            <Card title="▼ Bear" text={result.bear} tone="down" />
          </div>
          <h3>Verdict</h3>
          <div className="desk-cards two">
            <Card title="Trader's call" text={result.decision} />
            <Card title="Risk manager" text={result.risk} />
          </div>
        </div>
      ) : (
        <p className="desk-note">
          Press <b>Run analysis</b> to convene the 8-agent panel on {contract}, or just ask the desk agent on the right.
          <br />
          Both need a model selected above; without one you&apos;ll see a labelled preview.
        </p>
      )}
    </section>
  );
}

function Card({ title, text, tone }: { title: string; text: string; tone?: 'up' | 'down' }) {
  return (
    <div className={tone ? `desk-card ${tone}` : 'desk-card'}>
      <div className="desk-card-title">{title}</div>
      <div className="desk-card-text">{text}</div>
    </div>
  );
}

function DeskAgent(p: DeskProps) {
  const inst = p.instrument;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [titles, setTitles] = useState<string[]>([]);
  const [demoTitles, setDemoTitles] = useState(false);
  const logRef = useRef<HTMLDivElement | null>(null);
  const busyRef = useRef(false);

  useEffect(() => {
    let live = true;
    void loadEventTitles().then((t) => {
      if (!live) return;
      setTitles(t.titles.slice(0, 6));
      setDemoTitles(t.demo);
    });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, busy]);

  const send = async () => {
    const text = input.trim();
    if (!text || busyRef.current) return;
    const convo: ChatMessage[] = [...messages, { role: 'user', content: text }];
    setMessages(convo);
    setInput('');
    busyRef.current = true;
    setBusy(true);
    try {
      const system: ChatMessage = { role: 'system', content: deskAgentPrompt(inst, p.watch, titles, demoTitles) };
      const { reply, failure } = await agentChat([system, ...convo]);
      const shown: ChatMessage[] = failure ? [{ role: 'assistant', content: `⚠ ${failure}` }] : [];
      setMessages((m) => [...m, ...shown, { role: 'assistant', content: reply.trim() }]);
    } catch (e) {
      setMessages((m) => [...m, { role: 'assistant', content: `⚠ ${e instanceof Error ? e.message : String(e)}` }]);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <aside className="desk-agent">
      <header className="desk-agent-head">
        <div>
          <div className="desk-agent-title">Desk Agent</div>
          <div className="desk-sub">{inst.symbol} · local</div>
        </div>
        {messages.length > 0 && (
          <button type="button" className="desk-clear" title="Clear conversation" onClick={() => setMessages([])}>
            Clear
          </button>
        )}
      </header>
      <div className="desk-log" ref={logRef}>
        {messages.length === 0 ? (
          <p className="desk-note">
            Ask the desk about <b>{inst.symbol}</b>: the setup, catalysts, risk, what the events mean.
            <br />
            <br />
            Runs on your local model; nothing leaves this machine.
          </p>
        ) : (
          messages.map((m, i) => (
            <div key={i} className={`desk-bubble ${m.role}`}>
              {m.content}
            </div>
          ))
        )}
        {busy && <div className="desk-bubble assistant">…</div>}
      </div>
      <div className="desk-input">
        <textarea
          rows={2}
          value={input}
          placeholder={`Ask about ${inst.symbol}…`}
          aria-label={`Ask the desk about ${inst.symbol}`}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" className="btn-primary" disabled={busy || !input.trim()} onClick={() => void send()}>
          Send
        </button>
      </div>
    </aside>
  );
}

/** What feeds the panel: the headlines, or, while the news is the demo stand-in, that none is live. */
export function feedingText(events: readonly unknown[]): string {
  if (events.length > 0 && events.every(isDemoEvent))
    return `${events.length} demo headlines, no live news feeding the panel`;
  return `${events.length} headlines feeding the panel`;
}
