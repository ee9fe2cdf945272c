// The Desk in a real browser against the fake desktop shell: an analysis answered by the
// backend fills the eight cards, and the local model picker sizes models from its answers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const ANALYSIS = {
  contract: 'CL · Crude Oil (WTI)',
  analysts: [
    { role: 'Fundamentals Analyst', text: 'f' },
    { role: 'Sentiment Analyst', text: 's' },
    { role: 'News / Macro Analyst', text: 'n' },
    { role: 'Technical Analyst', text: 't' },
  ],
  bull: 'up',
  bear: 'down',
  decision: 'LONG',
  risk: 'half size',
};

describe('Desk', () => {
  it('shows the eight cards of a live analysis, and the picker on fixture answers', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: { 'lodestone.ai.enabled': '1', 'lodestone.tip.desk.v1': '1', 'lodestone.tip.dom.v1': '1' },
      fixtures: {
        run_analysis: ANALYSIS,
        load_events: [{ title: 'OPEC holds output' }],
        probe_llm: true,
        set_ai_enabled: null,
        set_llm_config: null,
        set_kronos_url: null,
        list_models: ['hermes3', 'qwen2.5:7b'],
        runtime_status: { installed: true, running_model: null, download_pct: null, backend: null, gpu: false },
        ollama_available: false,
        recommended_models: {
          hw: { ram_gb: 32, usable_gb: 22, gpu_name: null, vram_gb: null, backend: 'cpu' },
          models: [
            {
              id: 'org/small',
              label: 'Small 3B',
              tag: 'fast',
              quant: 'Q4_K_M',
              est_gb: 2.1,
              fits: true,
              speed_tps: 38.2,
              fit_level: 'good',
            },
          ],
        },
      },
    });
    await page.click('[data-rail="desk"]');
    await page.click('button:text-is("Run analysis")');
    await page.waitForSelector('.desk-result');
    expect(await page.$$eval('.desk-card-title', (e) => e.map((x) => x.textContent))).toEqual([
      'Fundamentals Analyst',
      'Sentiment Analyst',
      'News / Macro Analyst',
      'Technical Analyst',
      '▲ Bull',
      '▼ Bear',
      "Trader's call",
      'Risk manager',
    ]);
    expect(await page.$('.desk-error')).toBeNull();
    // No history command answers here: the price was generated, and the verdict says so.
    expect(await page.textContent('.desk-result .demo-marker')).toContain('Built on demo data');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/desk-analysis-demo-price.png` });
    await page.click('.desk-model');
    await page.waitForSelector('.mp-row');
    expect(await page.textContent('.mp-hw')).toBe('CPU · 32 GB RAM · budget ~22 GB');
    expect(await page.textContent('.mp-row-sub')).toBe('Q4_K_M · ~2.1 GB · ~38 tok/s');
    await page.click('.mp-tab:text-is("Installed")');
    expect(await page.$$eval('.mp-model', (e) => e.map((x) => x.textContent))).toEqual(['hermes3', 'qwen2.5:7b']);
    await ctx.close();
  });

  it('without a server build it may install, the picker points to My server and runs nothing', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: { 'lodestone.ai.enabled': '1', 'lodestone.tip.desk.v1': '1', 'lodestone.tip.dom.v1': '1' },
      fixtures: {
        load_events: [{ title: 'OPEC holds output' }],
        probe_llm: false,
        set_ai_enabled: null,
        list_models: [],
        bundled_model_available: false,
        runtime_status: { installed: false, running_model: null, download_pct: null, backend: null, gpu: false },
        ollama_available: false,
        recommended_models: {
          hw: { ram_gb: 32, usable_gb: 22, gpu_name: null, vram_gb: null, backend: 'cpu' },
          models: [
            {
              id: 'org/small',
              label: 'Small 3B',
              tag: 'fast',
              quant: 'Q4_K_M',
              est_gb: 2.1,
              fits: true,
              speed_tps: 38.2,
              fit_level: 'good',
            },
          ],
        },
      },
    });
    await page.click('[data-rail="desk"]');
    await page.click('.desk-model');
    await page.waitForSelector('.mp-unavailable');
    expect(await page.textContent('.mp-unavailable')).toContain(
      'The built-in model server is not available in this build.',
    );
    expect(await page.isDisabled('.mp-run')).toBe(true);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/desk-picker-no-builtin.png` });
    await page.click('button:text-is("Go to My server →")');
    expect(await page.textContent('.mp-tab.on')).toBe('My server');
    // The provider select is drawn by the page: WebKitGTK's own is a light toolkit button.
    expect(
      await page.$eval('.mp-server select', (el) => [
        getComputedStyle(el).appearance,
        getComputedStyle(el).backgroundImage.includes('svg'),
      ]),
    ).toEqual(['none', true]);
    await ctx.close();
  });
});
