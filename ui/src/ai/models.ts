// What the local model picker reads and sends: command wrappers that answer a fixed default
// outside the shell or on failure, the hosted-provider presets, and the names it builds.
import { insideShell, invoke } from '../bridge/bridge';

export interface HwInfo {
  ram_gb: number;
  usable_gb: number;
  gpu_name: string | null;
  vram_gb: number | null;
  backend: string;
  gpu_error?: string | null;
}

export interface RecFit {
  id: string;
  label: string;
  tag: string;
  quant: string;
  est_gb: number;
  fits: boolean;
  speed_tps: number;
  fit_level: string;
}

export interface Recommended {
  hw: HwInfo;
  models: RecFit[];
}

export interface QuantFit {
  quant: string;
  label: string;
  est_gb: number;
  fits: boolean;
  recommended: boolean;
}

export interface ModelFit {
  params_b: number | null;
  ram_gb: number;
  usable_gb: number;
  gpu_name: string | null;
  vram_gb: number | null;
  backend: string;
  quants: QuantFit[];
}

export interface RuntimeStatus {
  installed: boolean;
  running_model: string | null;
  download_pct: number | null;
  backend: string | null;
  gpu: boolean;
}

export interface HfModel {
  id: string;
  downloads: number;
  likes: number;
  gguf: boolean;
}

/** Answers `fallback` outside the shell and on any failure. */
async function commandOr<T>(call: () => Promise<T>, fallback: T): Promise<T> {
  if (!insideShell()) return fallback;
  try {
    return await call();
  } catch {
    return fallback;
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A command-or-default call whose answer must also look right; anything else is the default. */
async function checked<T>(call: () => Promise<unknown>, fallback: T, ok: (v: unknown) => boolean): Promise<T> {
  const v = await commandOr<unknown>(call, fallback);
  return ok(v) ? (v as T) : fallback;
}

export const listModels = () =>
  checked<string[]>(
    () => invoke('list_models'),
    [],
    (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
  );
export const searchModels = (query: string) =>
  checked<HfModel[]>(() => invoke('search_models', { query }), [], Array.isArray);
export const ollamaAvailable = () =>
  checked(
    () => invoke('ollama_available'),
    false,
    (v) => v === true,
  );
/** Whether this build can run the built-in model server (a build installed or one it may install). */
export const bundledModelAvailable = () =>
  checked(
    () => invoke('bundled_model_available'),
    false,
    (v) => v === true,
  );
export const runtimeStatus = () =>
  checked<RuntimeStatus>(
    () => invoke('runtime_status'),
    { installed: false, running_model: null, download_pct: null, backend: null, gpu: false },
    isObject,
  );
export const modelFit = (model: string) =>
  checked<ModelFit>(
    () => invoke('model_fit', { model }),
    { params_b: null, ram_gb: 0, usable_gb: 0, gpu_name: null, vram_gb: null, backend: 'cpu', quants: [] },
    (v) => isObject(v) && Array.isArray(v.quants),
  );
export const recommendedModels = () =>
  checked<Recommended>(
    () => invoke('recommended_models'),
    { hw: { ram_gb: 0, usable_gb: 0, gpu_name: null, vram_gb: null, backend: 'cpu' }, models: [] },
    (v) => isObject(v) && isObject(v.hw) && Array.isArray(v.models),
  );

/** Both leave a value unchanged when it is empty; failures are ignored. */
export function pushConfig(url: string, model: string, key?: string): void {
  if (!insideShell()) return;
  invoke('set_llm_config', { url, model }).catch(() => {});
  if (key !== undefined) invoke('set_llm_key', { key }).catch(() => {});
}

export const DEFAULT_QUANTS: readonly QuantFit[] = Object.freeze([
  { quant: 'F16', label: 'full precision · no quantization', est_gb: 0, fits: true, recommended: false },
  { quant: 'Q8_0', label: 'near-lossless', est_gb: 0, fits: true, recommended: true },
  { quant: 'Q6_K', label: 'very high', est_gb: 0, fits: true, recommended: false },
  { quant: 'Q5_K_M', label: 'high', est_gb: 0, fits: true, recommended: false },
  { quant: 'Q4_K_M', label: 'balanced', est_gb: 0, fits: true, recommended: false },
]);

export type PresetId = 'local' | 'openrouter' | 'gemini' | 'openai' | 'groq' | 'custom';

export interface Preset {
  id: PresetId;
  label: string;
  url: string;
  model: string;
  hint: string;
}

export const PROVIDER_PRESETS: readonly Preset[] = Object.freeze([
  {
    id: 'local',
    label: 'Local / self-hosted (Ollama, LM Studio, vLLM)',
    url: '',
    model: '',
    hint: 'e.g. hermes3, pick under Installed',
  },
  {
    id: 'openrouter',
    label: 'OpenRouter: one key, every model',
    url: 'https://openrouter.ai/api/v1/chat/completions',
    model: 'google/gemini-2.0-flash-exp:free',
    hint: 'e.g. google/gemini-2.0-flash-exp:free, anthropic/claude-3.5-sonnet',
  },
  {
    id: 'gemini',
    label: 'Google Gemini',
    url: 'https://generativelanguage.googleapis.com/v1beta/openai/chat/completions',
    model: 'gemini-2.0-flash',
    hint: 'e.g. gemini-2.0-flash, gemini-1.5-pro',
  },
  {
    id: 'openai',
    label: 'OpenAI',
    url: 'https://api.openai.com/v1/chat/completions',
    model: 'gpt-4o-mini',
    hint: 'e.g. gpt-4o-mini, gpt-4o',
  },
  {
    id: 'groq',
    label: 'Groq (fast, free tier)',
    url: 'https://api.groq.com/openai/v1/chat/completions',
    model: 'llama-3.3-70b-versatile',
    hint: 'e.g. llama-3.3-70b-versatile',
  },
  { id: 'custom', label: 'Custom…', url: '', model: '', hint: 'your model id' },
]);

export function presetForUrl(url: string): PresetId {
  if (url === '' || url.includes('localhost') || url.includes('127.0.0.1') || url.includes('0.0.0.0')) return 'local';
  return PROVIDER_PRESETS.find((p) => p.url !== '' && p.url === url)?.id ?? 'custom';
}

/** The model hub's short domain, which Ollama pulls hub repositories from. */
export const HUB_SHORT_DOMAIN = 'hf.co';

/** The name Ollama pulls a hub id under: "owner/repo" → "hf.co/owner/repo"; a plain name unchanged. */
export function ollamaName(id: string): string {
  return id.includes('/') ? `${HUB_SHORT_DOMAIN}/${id}` : id;
}

/** "Q4_K_M" run of "org/model" → "org/model:Q4_K_M"; no quant → the id. */
export const runModelName = (id: string, quant: string): string => (quant ? `${id}:${quant}` : id);

/** The hardware line of the picker. */
export function hwLine(h: { gpu_name: string | null; vram_gb: number | null; usable_gb: number; ram_gb: number }) {
  return h.gpu_name
    ? `${h.gpu_name} · ${h.vram_gb ?? 0} GB VRAM · budget ~${h.usable_gb} GB`
    : `CPU · ${h.ram_gb} GB RAM · budget ~${h.usable_gb} GB`;
}

/** The "Installed" tab's status while no model is listed. */
export function runtimeLines(s: RuntimeStatus): string[] {
  if (!s.running_model) return ['Start a model server, then reopen.'];
  const pct = s.download_pct;
  const first =
    pct !== null && pct !== undefined && pct < 99.5
      ? `Downloading ${s.running_model} · ${Math.round(pct)}%`
      : `Loading ${s.running_model}…`;
  if (!s.backend) return [first];
  return [first, s.gpu ? 'Running on your graphics card' : 'Running on the processor, which is slow'];
}
