// @vitest-environment jsdom
// Copy trading: fan-out to followers that fit, and none during replay.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { REPLAY_ID } from './types';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('copy trading', () => {
  it('fans a trade out to copy accounts that fit, skips the one that does not, flattens all three', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const m = mk();
    const a = m.getActiveId();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    const c = m.add({ name: 'C', rules: { startBalance: 50000 }, copy: true });
    m.add({ name: 'D', rules: { startBalance: 50000 }, copy: false });
    m.setActive(c);
    m.trade('ES', 'buy', 95, 100);
    m.setActive(a);
    m.setCopyMode(true);
    expect(m.targets()).toEqual([a, b, c]);
    m.trade('ES', 'buy', 10, 101);
    expect([a, b, c].map((id) => m.brokers.get(id)?.position('ES').qty)).toEqual([10, 10, 95]);
    expect(warn).toHaveBeenCalledWith(
      '[risk] copy-trade: skipped "C" — This would take your position to 105 contracts, past your 100 contracts limit. Raise it in Settings if this is intended.',
    );
    m.flatten('ES', 102);
    expect([a, b, c].map((id) => m.brokers.get(id)?.position('ES').qty)).toEqual([0, 0, 0]);
  });

  it('followerFits uses the follower position and mark, else the price', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    settings = { maxPositionUsd: 1000 };
    const m = mk();
    expect(m.followerFits('nobody', 'AAPL', 'buy', 1, 100)).toBe(true);
    const id = m.getActiveId();
    expect(m.followerFits(id, 'AAPL', 'buy', 10, 100)).toBe(true);
    expect(m.followerFits(id, 'AAPL', 'buy', 11, 100)).toBe(false);
    m.mark('AAPL', 50);
    expect(m.followerFits(id, 'AAPL', 'buy', 11, 100)).toBe(true);
  });

  it('copies nothing during replay', () => {
    const m = mk();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    m.setCopyMode(true);
    m.beginReplay();
    expect(m.targets()).toEqual([REPLAY_ID]);
    m.trade('ES', 'buy', 1, 100);
    expect(m.brokers.get(b)?.position('ES').qty).toBe(0);
  });
});
