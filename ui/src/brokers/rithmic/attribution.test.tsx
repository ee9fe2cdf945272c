// @vitest-environment jsdom
// The snapshot attribution's geometry and its all-or-nothing drawing, and the badge's rule.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { updateSettings } from '../../settings/store';
import { drawSnapshotAttribution, SNAPSHOT_LINE, snapshotGeometry } from './attribution';
import RithmicAttribution from './AttributionBadge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('snapshot attribution', () => {
  it.each([
    // H, image, image box, text x, text y, font size
    [900, [160, 32], { x: 18, y: 862, w: 100, h: 20 }, 128, 879, 13],
    [400, [160, 32], { x: 8, y: 380, w: 60, h: 12 }, 78, 389, 9],
  ])('H %i', (H, [iw, ih], image, tx, ty, size) => {
    const g = snapshotGeometry(H, iw, ih);
    expect(g.image).toEqual(image);
    expect(g.text).toEqual({ x: tx, y: ty, font: `${size}px system-ui, sans-serif` });
  });

  it('draws the logo and the line, or nothing when the image cannot load', async () => {
    const ctx = {
      drawImage: vi.fn(),
      fillText: vi.fn(),
      save: vi.fn(),
      restore: vi.fn(),
    } as unknown as CanvasRenderingContext2D;
    const img = { naturalWidth: 160, naturalHeight: 32 } as HTMLImageElement;
    await drawSnapshotAttribution(ctx, 900, async () => img);
    expect(ctx.drawImage).toHaveBeenCalledWith(img, 18, 862, 100, 20);
    expect(ctx.fillText).toHaveBeenCalledWith(SNAPSHOT_LINE, 128, 879);
    expect(ctx.fillStyle).toBe('rgba(230,233,238,0.55)');
    vi.mocked(ctx.drawImage).mockClear();
    vi.mocked(ctx.fillText).mockClear();
    await expect(drawSnapshotAttribution(ctx, 900, () => Promise.reject(new Error('gone')))).rejects.toThrow();
    expect(ctx.drawImage).not.toHaveBeenCalled();
    expect(ctx.fillText).not.toHaveBeenCalled();
  });
});

describe('attribution badge', () => {
  let root: Root | null = null;
  const host = document.createElement('div');
  afterEach(() => {
    act(() => root?.unmount());
    delete (window as { __LODE__?: unknown }).__LODE__;
    updateSettings({ activeBroker: 'paper' });
  });

  it.each([
    ['rithmic', true, true, true],
    ['rithmic', false, true, false],
    ['paper', true, true, false],
    ['rithmic', true, false, false],
  ])('active %s, connected %s, in the shell %s → shown %s', async (broker, connected, shell, shown) => {
    if (shell) (window as { __LODE__?: unknown }).__LODE__ = { label: 'main', invoke: async () => connected };
    updateSettings({ activeBroker: broker });
    root = createRoot(host);
    await act(async () => root!.render(<RithmicAttribution />));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const badge = host.querySelector('.rithmic-attrib');
    expect(badge !== null).toBe(shown);
    if (badge) {
      expect([...badge.querySelectorAll('img')].map((i) => [i.alt, i.getAttribute('height')])).toEqual([
        ['Trading Platform by Rithmic', '15'],
        ['Powered by OMNE', '10'],
      ]);
      expect(badge.getAttribute('title')?.split('\n')).toHaveLength(4);
    }
  });
});
