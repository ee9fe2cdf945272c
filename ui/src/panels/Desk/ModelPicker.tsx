// The "Local model" dialog: a model sized to this machine on the built-in server, one the
// configured server lists, a hub search run locally or pulled into Ollama, or a hosted
// provider with a key. The key field is a password field; the settings store never writes
// the key to local storage.
import { useCallback, useEffect, useRef, useState } from 'react';
import { insideShell, invoke } from '../../bridge/bridge';
import { currentSettings, readSettings, useSettings } from '../../settings/store';
import {
  bundledModelAvailable,
  DEFAULT_QUANTS,
  PROVIDER_PRESETS,
  hwLine,
  listModels,
  modelFit,
  ollamaAvailable,
  ollamaName,
  pushConfig,
  recommendedModels,
  runModelName,
  runtimeLines,
  runtimeStatus,
  searchModels,
  type HfModel,
  type ModelFit,
  type PresetId,
  type Recommended,
  type RuntimeStatus,
} from '../../ai/models';

export const POLL_MS = 1500;
export const NOT_IN_BUILD = 'The built-in model server is not available in this build';
export const SEARCH_DELAY_MS = 350;

type Tab = 'recommended' | 'installed' | 'browse' | 'server';
const TABS: Array<[Tab, string]> = [
  ['recommended', 'For your machine'],
  ['installed', 'Installed'],
  ['browse', 'Download'],
  ['server', 'My server'],
];

export interface InstalledModels {
  names: string[];
  refresh: () => void;
}

/** The configured server's model list, refreshed while Local AI is on and the URL changes. */
export function useInstalledModels(aiOn: boolean, url: string): InstalledModels {
  const [names, setNames] = useState<string[]>([]);
  const refresh = useCallback(() => {
    void listModels().then(setNames);
  }, []);
  useEffect(() => {
    if (aiOn) refresh();
  }, [aiOn, url, refresh]);
  return { names, refresh };
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ModelPicker(p: {
  open: boolean;
  onClose: () => void;
  installed: InstalledModels;
  preset: PresetId;
  setPreset: (id: PresetId) => void;
}) {
  const { open, onClose, installed } = p;
  const [settings, update] = useSettings();
  const [tab, setTab] = useState<Tab>('recommended');
  const [search, setSearch] = useState('');
  const [results, setResults] = useState<HfModel[]>([]);
  const [searching, setSearching] = useState(false);
  const [ollama, setOllama] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [fit, setFit] = useState<ModelFit | null>(null);
  const [rec, setRec] = useState<Recommended | null>(null);
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  // Whether this build can install the built-in server; unknown until asked on opening.
  const [bundled, setBundled] = useState<boolean | null>(null);
  const refreshInstalled = installed.refresh;

  // Opening: is Ollama there, and poll the runtime and the installed list until closed.
  useEffect(() => {
    if (!open) return;
    let live = true;
    void ollamaAvailable().then((v) => live && setOllama(v));
    void bundledModelAvailable().then((v) => live && setBundled(v));
    const poll = () => {
      void runtimeStatus().then((s) => live && setStatus(s));
      refreshInstalled();
    };
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [open, refreshInstalled]);

  useEffect(() => {
    if (!open || tab !== 'recommended') return;
    let live = true;
    void recommendedModels().then((r) => live && setRec(r));
    return () => {
      live = false;
    };
  }, [open, tab]);

  useEffect(() => {
    if (!open || tab !== 'browse') return;
    const q = search.trim();
    if (!q) {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    let live = true;
    const t = setTimeout(() => {
      void searchModels(q).then((r) => {
        if (!live) return;
        setResults(r);
        setSearching(false);
      });
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [open, tab, search]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  const later = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (later.current && clearTimeout(later.current)), []);

  if (!open) return null;

  const choose = (name: string) => {
    update({ llmModel: name });
    onClose();
    setSearch('');
    if (insideShell()) invoke('set_llm_config', { url: readSettings().llmUrl, model: name }).catch(() => {});
  };
  // URL and model as saved (the store's read-back rules apply); the key lives in memory only.
  const push = () => {
    const saved = readSettings();
    pushConfig(saved.llmUrl, saved.llmModel, currentSettings().llmKey);
  };
  const run = async (id: string, quant: string) => {
    setBusy(id);
    setError(null);
    try {
      const url = await invoke<string>('run_bundled_model', { model: id, quant });
      update({ llmUrl: String(url), llmModel: runModelName(id, quant) });
      onClose();
      setSearch('');
      setExpanded(null);
      setTab('installed');
      later.current = setTimeout(refreshInstalled, POLL_MS);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const pull = async (id: string) => {
    const name = ollamaName(id);
    setBusy(id);
    setError(null);
    try {
      await invoke('pull_model', { model: name });
      refreshInstalled();
      choose(name);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const expand = (r: HfModel) => {
    if (expanded === r.id) return setExpanded(null);
    setExpanded(r.id);
    setFit(null);
    if (r.gguf) void modelFit(r.id).then(setFit);
  };
  // Without a server build this one can install (its checksum is not pinned) every run
  // would fail: the runs are turned off and the user is sent to their own server instead.
  const builtinReady = bundled === true || status?.installed === true;
  const builtinMissing = bundled === false && status?.installed !== true;
  const runButton = (id: string, quant: string, fits: boolean, overTitle: string) => (
    <button
      type="button"
      className={fits ? 'mp-run' : 'mp-run over'}
      disabled={busy !== null || !builtinReady}
      title={builtinMissing ? NOT_IN_BUILD : fits ? undefined : overTitle}
      onClick={() => void run(id, quant)}
    >
      {busy === id ? 'Downloading…' : fits ? 'Run' : 'Run anyway'}
    </button>
  );
  const notInBuild = builtinMissing && (
    <div className="mp-unavailable" role="note">
      <p>
        <b>{NOT_IN_BUILD}.</b> Use <b>My server</b> instead: point lodestone at Ollama, LM Studio or any
        chat-completions server.
      </p>
      <button type="button" className="mp-link" onClick={() => setTab('server')}>
        Go to My server →
      </button>
    </div>
  );

  const q = search.toLowerCase();
  const shown = installed.names.filter((n) => n.toLowerCase().includes(q));
  const preset = PROVIDER_PRESETS.find((x) => x.id === p.preset) ?? PROVIDER_PRESETS[0];

  return (
    <div className="mp-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="mp" role="dialog" aria-modal="true" aria-label="Local model">
        <header className="mp-head">
          <div>
            <div className="mp-title">Local model</div>
            <div className="mp-sub">runs on your machine · nothing leaves it</div>
          </div>
          <button type="button" className="mp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="mp-tabs" role="tablist">
          {TABS.map(([id, label]) => (
            <button
              type="button"
              key={id}
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'mp-tab on' : 'mp-tab'}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        {(tab === 'installed' || tab === 'browse') && (
          <input
            key={tab}
            className="mp-search"
            autoFocus
            spellCheck={false}
            aria-label="Search models"
            value={search}
            placeholder={
              tab === 'browse'
                ? 'Search Hugging Face…'
                : installed.names.length > 0
                  ? 'Filter models…'
                  : 'No models. Is the server up?'
            }
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
        <div className="mp-body">
          {tab === 'recommended' &&
            (!rec ? (
              <p className="mp-note">Sizing models for your machine…</p>
            ) : (
              <>
                <p className="mp-hw">
                  {rec.hw.gpu_name ? hwLine(rec.hw) : rec.hw.gpu_error ? `⚠ ${rec.hw.gpu_error}` : hwLine(rec.hw)}
                </p>
                {notInBuild}
                {rec.models.length === 0 ? (
                  <p className="mp-note">Could not reach Hugging Face. Check your connection and reopen.</p>
                ) : (
                  rec.models.map((m) => (
                    <div key={`${m.id}:${m.quant}`} className={m.fits ? 'mp-row' : 'mp-row unfit'}>
                      <div className="mp-row-main">
                        <div>
                          {m.label} <span className="mp-badge">{m.tag}</span>
                        </div>
                        <div className="mp-row-sub">
                          {m.fits
                            ? `${m.quant} · ~${m.est_gb} GB · ~${Math.round(m.speed_tps)} tok/s`
                            : `${m.quant} · ~${m.est_gb} GB`}
                        </div>
                      </div>
                      <span className={`mp-level ${m.fit_level}`}>
                        {m.fit_level === 'too_tight' ? 'too big' : m.fit_level}
                      </span>
                      {runButton(m.id, m.quant, m.fits, 'Over your budget, may run slowly or fail.')}
                    </div>
                  ))
                )}
                {error && <div className="mp-error">{error}</div>}
                <p className="mp-foot">
                  A hand-picked shortlist sized to your hardware. Run fetches the model on first use, then serves it
                  locally.
                </p>
              </>
            ))}
          {tab === 'installed' && (
            <>
              {shown.map((n) => (
                <button
                  type="button"
                  key={n}
                  className={n === settings.llmModel ? 'mp-model on' : 'mp-model'}
                  onClick={() => choose(n)}
                >
                  {n}
                </button>
              ))}
              {search !== '' && !shown.includes(search) && (
                <button type="button" className="mp-model use" onClick={() => choose(search)}>
                  Use “{search}”
                </button>
              )}
              {shown.length === 0 &&
                search === '' &&
                runtimeLines(
                  status ?? { installed: false, running_model: null, download_pct: null, backend: null, gpu: false },
                ).map((l) => (
                  <p key={l} className="mp-note">
                    {l}
                  </p>
                ))}
            </>
          )}
          {tab === 'browse' && (
            <>
              {searching ? (
                <p className="mp-note">Searching…</p>
              ) : search.trim() === '' ? (
                <p className="mp-note">Search Hugging Face for a model to run locally.</p>
              ) : results.length === 0 ? (
                <p className="mp-note">No models found.</p>
              ) : null}
              {!searching &&
                results.map((r) => (
                  <div key={r.id} className="mp-hit">
                    <div className="mp-hit-row">
                      <button type="button" className="mp-hit-id" onClick={() => expand(r)}>
                        {r.id} <span className="mp-badge">{r.gguf ? 'GGUF' : 'no GGUF'}</span>{' '}
                        <span className="mp-count">
                          ↓{Number(r.downloads).toLocaleString('en-US')} ♥{r.likes}
                        </span>{' '}
                        {expanded === r.id ? '▴' : '▾'}
                      </button>
                      {r.gguf && ollama && (
                        <button
                          type="button"
                          className="mp-ollama"
                          title="Pull into your Ollama"
                          disabled={busy !== null}
                          onClick={() => void pull(r.id)}
                        >
                          {busy === r.id ? 'Downloading…' : 'Ollama'}
                        </button>
                      )}
                    </div>
                    {expanded === r.id &&
                      (r.gguf ? (
                        !fit ? (
                          <p className="mp-note">Sizing for your machine…</p>
                        ) : (
                          <div className="mp-quants">
                            <p className="mp-hw">
                              {hwLine(fit)}
                              {fit.params_b !== null && fit.params_b !== undefined
                                ? ` · ${fit.params_b}B model`
                                : ' · size unknown, all quants shown'}
                            </p>
                            {notInBuild}
                            {(fit.quants.length > 0 ? fit.quants : DEFAULT_QUANTS).map((qf) => (
                              <div key={qf.quant} className={qf.fits ? 'mp-row' : 'mp-row unfit'}>
                                <div className="mp-row-main">
                                  <span className="mp-quant">{qf.quant}</span> {qf.label}
                                  {qf.recommended && <span className="mp-badge rec">recommended</span>}
                                  {qf.est_gb > 0 && (
                                    <span className="mp-row-sub">
                                      {' '}
                                      ~{qf.est_gb}GB{qf.fits ? '' : ' · over budget'}
                                    </span>
                                  )}
                                </div>
                                {runButton(
                                  r.id,
                                  qf.quant,
                                  qf.fits,
                                  'Over your RAM budget, may run slowly or fail. Run anyway.',
                                )}
                              </div>
                            ))}
                          </div>
                        )
                      ) : (
                        <div className="mp-nogguf">
                          <p>
                            No GGUF build. The built-in engine (llama.cpp) only runs GGUF, so it can&apos;t load this
                            model&apos;s original weights. It&apos;ll run fine on your own server.
                          </p>
                          <button type="button" className="mp-link" onClick={() => setTab('server')}>
                            Run it on my own server →
                          </button>
                          <p className="mp-note">
                            vLLM / transformers serve the full-precision weights; point lodestone at the URL.
                          </p>
                        </div>
                      ))}
                  </div>
                ))}
              {error && <div className="mp-error">{error}</div>}
              {results.length > 0 && (
                <p className="mp-foot">
                  Click a model to size quants for your machine. “Run” uses lodestone&apos;s built-in engine. First run
                  fetches it (~tens of MB), then the model.
                </p>
              )}
            </>
          )}
          {tab === 'server' && (
            <div className="mp-server">
              <p className="mp-lead">
                Use a <b>cloud</b> model: just paste an API key (Gemini, OpenAI, OpenRouter, Groq), or point lodestone
                at your <b>own</b> OpenAI-compatible server (vLLM / LM Studio / llama.cpp). Your key stays on this
                machine and is sent only to the provider you pick.
              </p>
              <label>
                Provider
                <select
                  value={p.preset}
                  onChange={(e) => {
                    const id = e.target.value as PresetId;
                    p.setPreset(id);
                    if (id === 'custom') return;
                    const chosen = PROVIDER_PRESETS.find((x) => x.id === id);
                    if (!chosen) return;
                    update({ llmUrl: chosen.url, llmModel: chosen.model });
                    push();
                    refreshInstalled();
                  }}
                >
                  {PROVIDER_PRESETS.map((x) => (
                    <option key={x.id} value={x.id}>
                      {x.label}
                    </option>
                  ))}
                </select>
              </label>
              {p.preset !== 'local' && (
                <label>
                  API key
                  <input
                    type="password"
                    value={settings.llmKey}
                    placeholder="paste your key, stays on this machine"
                    spellCheck={false}
                    autoComplete="off"
                    onChange={(e) => update({ llmKey: e.target.value })}
                    onBlur={() => {
                      push();
                      refreshInstalled();
                    }}
                  />
                </label>
              )}
              <label>
                Endpoint URL
                <input
                  value={settings.llmUrl}
                  placeholder="http://localhost:8000/v1/chat/completions"
                  spellCheck={false}
                  onChange={(e) => update({ llmUrl: e.target.value })}
                  onBlur={() => {
                    push();
                    refreshInstalled();
                  }}
                />
              </label>
              <label>
                Model
                <input
                  value={settings.llmModel}
                  placeholder={preset.hint || 'model id'}
                  spellCheck={false}
                  onChange={(e) => update({ llmModel: e.target.value })}
                  onBlur={push}
                />
              </label>
              {p.preset === 'local' ? (
                <p className="mp-note">
                  Example, full safetensors with vLLM: <code>vllm serve Qwen/Qwen2.5-7B-Instruct</code> then set the
                  endpoint to its <code>/v1/chat/completions</code>. Nothing leaves your machine.
                </p>
              ) : (
                <p className="mp-note">
                  Grab a key from the provider&apos;s dashboard, paste it above, set the model, and the Desk + agents
                  use it. Models you can access also show under <b>Installed</b>.
                </p>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
