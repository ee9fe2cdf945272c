// The Desk's analysis and chat: the context handed to the eight-role analysis, the desk
// agent's prompt, and the labelled demo answers used outside the desktop shell or when the
// model cannot be reached.
import { invoke } from '../bridge/bridge';
import { fallbackReason, liveOrDemo } from '../news/liveOrDemo';
import type { Candle } from '../market/instruments';

export interface AgentTake {
  role: string;
  text: string;
}

export interface Analysis {
  contract: string;
  analysts: AgentTake[];
  bull: string;
  bear: string;
  decision: string;
  risk: string;
}

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export type AnalysisKind = 'futures' | 'equity' | 'crypto' | 'fx';

/** "stock:" → equity; "crypto:", "kraken:", "tt:" → crypto; "fx:" → fx; the rest futures. */
export function kindOfSymbol(dbSymbol: string): AnalysisKind {
  const head = dbSymbol.includes(':') ? dbSymbol.slice(0, dbSymbol.indexOf(':')) : dbSymbol;
  if (head === 'stock') return 'equity';
  if (head === 'crypto' || head === 'kraken' || head === 'tt') return 'crypto';
  if (head === 'fx') return 'fx';
  return 'futures';
}

export const DEMO_TAKES: Record<AnalysisKind, { fundamentals: string; news: string }> = {
  futures: {
    fundamentals: 'Inventories drawing and OPEC discipline holding; the physical balance leans tight.',
    news: "Hormuz headlines add a geopolitical bid; the Fed's tone is the offsetting macro risk.",
  },
  equity: {
    fundamentals: 'Revenue growth is holding with margins stable; guidance is the swing factor into the next print.',
    news: 'Company headlines dominate the near term; the rate path is the offsetting macro risk.',
  },
  crypto: {
    fundamentals: 'On-chain activity steady and exchange balances drifting lower; funding is not stretched.',
    news: 'Regulatory headlines set the tone; broad liquidity conditions decide how far a move carries.',
  },
  fx: {
    fundamentals: 'The rate differential still favours the base leg, with growth data the swing factor.',
    news: 'Central-bank communication dominates; risk sentiment decides the safe-haven bid.',
  },
};

const PREVIEW = ' (preview: run a local model to see the real panel)';

export function demoAnalysis(contract: string, _context: string, kind: string): Analysis {
  const row = DEMO_TAKES[kind as AnalysisKind] ?? DEMO_TAKES.futures;
  const t = (s: string) => s + PREVIEW;
  return {
    contract,
    analysts: [
      { role: 'Fundamentals Analyst', text: t(row.fundamentals) },
      {
        role: 'Sentiment Analyst',
        text: t('Positioning is moderately long and risk appetite is steady, no crowding extreme yet.'),
      },
      { role: 'News / Macro Analyst', text: t(row.news) },
      { role: 'Technical Analyst', text: t('Trend up, momentum cooling into resistance; watch the prior swing high.') },
    ],
    bull: t('Tight balance plus a geopolitical premium argue for upside continuation.'),
    bear: t('A demand wobble and a hawkish Fed could cap and reverse the move.'),
    decision: t('LONG, medium conviction, intraday-to-swing: fundamentals and the premium outweigh the macro risk.'),
    risk: t('Biggest risk is a Fed-driven dollar spike. Half size, stop below the breakout.'),
  };
}

/** The price move over the bars in percent with two decimals; "0" without bars or a zero first close. */
export function changeText(bars: readonly Candle[]): string {
  if (bars.length === 0) return '0';
  const first = bars[0].close;
  const last = bars[bars.length - 1].close;
  if (!(first !== 0) || !Number.isFinite(first) || !Number.isFinite(last)) return '0';
  return (((last - first) / first) * 100).toFixed(2);
}

/** Which inputs of an analysis are made up: generated price bars, the demo headlines. */
export interface DemoInputs {
  price: boolean;
  headlines: boolean;
}

export const NO_DEMO: DemoInputs = Object.freeze({ price: false, headlines: false });

/** What is made up, in words; empty when nothing is. */
export function demoInputsText(d: DemoInputs): string {
  if (d.price && d.headlines) return 'the price and the headlines are demo data (no market data, news feeds down)';
  if (d.price) return 'the price is demo data (no market data source answered)';
  if (d.headlines) return 'the headlines are demo data (the news feeds are down)';
  return '';
}

/**
 * What the analysis reads: up to ten headlines, then the price line. Made-up inputs are
 * said to be so, in a note first and at each part, so the model never takes them as facts.
 */
export function analysisContext(
  contract: string,
  titles: readonly string[],
  bars: readonly Candle[],
  demo: DemoInputs = NO_DEMO,
): string {
  const lines = titles.slice(0, 10).map((t) => `- ${t}`);
  const head = lines.length > 0 ? lines.join('\n') : '- (none)';
  const close = bars.length > 0 ? String(bars[bars.length - 1].close) : '?';
  const body =
    `Recent headlines${demo.headlines ? ' (DEMO DATA, not real news)' : ''}:\n${head}\n\n` +
    `Price${demo.price ? ' (DEMO DATA, synthetic, not a real quote)' : ''}: ${contract} last ${close} ` +
    `(${changeText(bars)}% over the session).`;
  const what = demoInputsText(demo);
  if (!what) return body;
  return (
    `NOTE: ${what}. Treat demo data as placeholders, not facts, and say plainly that your read rests on it.` +
    `\n\n${body}`
  );
}

/** The analysis, and the failure that made it a demo (inside the shell), if any. */
export async function runAnalysis(
  contract: string,
  context: string,
  kind: string = 'futures',
): Promise<{ analysis: Analysis; failure: string | null }> {
  const analysis = await liveOrDemo(
    'run_analysis',
    () => invoke<Analysis>('run_analysis', { contract, context, kind }),
    () => demoAnalysis(contract, context, kind),
  );
  return { analysis, failure: fallbackReason('run_analysis') ?? null };
}

export function demoChatReply(messages: readonly ChatMessage[]): string {
  const lastUser = [...messages].reverse().find((m) => m.role === 'user');
  const q = (lastUser?.content ?? '').trim().slice(0, 80);
  return (
    "I'm the lodestone desk agent, but no local model is connected. Run one (Download & run in Local AI, or point to your own server) and I'll reason about " +
    (q ? `"${q}"` : 'your question') +
    " through the desk's lenses: fundamentals, technicals, macro, and risk. Nothing you ask leaves this machine."
  );
}

export async function agentChat(messages: ChatMessage[]): Promise<{ reply: string; failure: string | null }> {
  const reply = await liveOrDemo(
    'agent_chat',
    () => invoke<string>('agent_chat', { messages }),
    () => demoChatReply(messages),
  );
  return { reply, failure: fallbackReason('agent_chat') ?? null };
}

export function deskAgentPrompt(
  inst: { symbol: string; name: string },
  watch: readonly string[],
  titles: readonly string[],
  demoTitles = false,
): string {
  const radar = demoTitles
    ? 'Recent events on the radar (DEMO DATA: the news feeds are down, these are not real headlines):'
    : 'Recent events on the radar:';
  return [
    "You are the lodestone desk agent — a futures & macro trading copilot running locally on the user's own machine.",
    'You think like a multi-analyst desk in the spirit of TradingAgents: weigh fundamentals, technicals, sentiment, macro, and risk. Be concise and practical — talk catalysts, levels, and risk, not filler. You do not place orders.',
    `Current focus: ${inst.symbol} (${inst.name}).`,
    watch.length > 0 ? `Watchlist: ${watch.join(', ')}.` : '',
    titles.length > 0 ? [radar, ...titles.map((t) => `- ${t}`)].join('\n') : '',
  ]
    .filter((l) => l !== '')
    .join('\n');
}

/** The forecast service's status, as the advanced field shows it. */
export async function probeKronos(inShell: boolean): Promise<string> {
  if (!inShell) return 'Desktop app only';
  try {
    return String(await invoke<string>('probe_kronos'));
  } catch {
    return 'Could not reach the backend';
  }
}
