// The dealer gamma-exposure panel of the options page: the four level tiles, and either the
// per-strike profile or the intraday interval map drawn from the recorded minutes.
import { useEffect, useRef, useState } from 'react';
import { moneyText, type GexLevels, type GexRow } from '../../brokers/tastytrade/gex';
import { GAMMA_DISCLAIMER } from '../../brokers/tastytrade/gammaNote';
import { insideShell, invoke } from '../../bridge/bridge';
import { drawIntervalMap, type MapPoint } from './intervalMap';
import { readSamples } from './options';

const MAP_RELOAD_MS = 60_000;

export type GexView = 'profile' | 'map';

export function GexPanel({
  underlying,
  expiration,
  rows,
  levels: lv,
  spot: s,
  view,
  setView,
}: {
  underlying: string;
  expiration: string;
  rows: GexRow[];
  levels: GexLevels;
  spot: number;
  view: GexView;
  setView: (v: GexView) => void;
}) {
  const maxBar = Math.max(1e-300, ...rows.map((r) => Math.max(Math.abs(r.call), Math.abs(r.put)))) || 1;
  const netValue = lv.net;
  return (
    <div className="opt-gex">
      <div className="opt-tiles">
        <div className={netValue >= 0 ? 'opt-tile pos' : 'opt-tile neg'}>
          <span className="opt-tile-label">Net GEX</span>
          <span className="opt-tile-value">{moneyText(netValue)}</span>
          <span className="opt-tile-sub">
            {netValue >= 0 ? 'dealer hedging dampens moves' : 'dealer hedging amplifies moves'}
          </span>
        </div>
        <div className="opt-tile">
          <span className="opt-tile-label">Call resistance</span>
          <span className="opt-tile-value">{lv.callResistance ?? '—'}</span>
          <span className="opt-tile-sub">heaviest call gamma above spot</span>
        </div>
        <div className="opt-tile">
          <span className="opt-tile-label">Put support</span>
          <span className="opt-tile-value">{lv.putSupport ?? '—'}</span>
          <span className="opt-tile-sub">heaviest put gamma below spot</span>
        </div>
        <div className="opt-tile">
          <span className="opt-tile-label">Gamma flip</span>
          <span className="opt-tile-value">{lv.flip !== null ? lv.flip.toFixed(2) : '—'}</span>
          <span className="opt-tile-sub">where net gamma crosses zero</span>
        </div>
      </div>
      <div className="opt-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={view === 'profile'}
          className={view === 'profile' ? 'on' : ''}
          onClick={() => setView('profile')}
        >
          Profile
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={view === 'map'}
          className={view === 'map' ? 'on' : ''}
          onClick={() => setView('map')}
        >
          Interval map
        </button>
      </div>
      {view === 'profile' ? (
        <div className="opt-profile">
          {[...rows].reverse().map((r) => (
            <div key={r.strike} className="opt-prow">
              <div className="opt-pbar put">
                <span style={{ width: `${(Math.abs(r.put) / maxBar) * 100}%` }} />
              </div>
              <span className={Math.abs(r.strike - s) <= 0.5 ? 'opt-pk atm' : 'opt-pk'}>{r.strike}</span>
              <div className="opt-pbar call">
                <span style={{ width: `${(Math.abs(r.call) / maxBar) * 100}%` }} />
              </div>
            </div>
          ))}
        </div>
      ) : (
        <IntervalMap underlying={underlying} expiration={expiration} />
      )}
      <p className="opt-disclaimer">{GAMMA_DISCLAIMER}.</p>
    </div>
  );
}

function IntervalMap({ underlying, expiration }: { underlying: string; expiration: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [points, setPoints] = useState<MapPoint[]>([]);
  // Said under the map when the day's minutes could not all be read: the map shows what could.
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    setProblem(null);
    const load = () => {
      if (!insideShell()) {
        setPoints([]);
        return;
      }
      const midnight = new Date();
      midnight.setHours(0, 0, 0, 0);
      invoke('series_range', {
        series: 'gex1m',
        symbol: underlying,
        fromMs: midnight.getTime(),
        toMs: Date.now(),
        limit: null,
      }).then(
        (r) => {
          if (!alive) return;
          const read = readSamples(r, expiration);
          setPoints(read.samples);
          setProblem(unreadableText(read.unreadable));
        },
        (e) => {
          // The minutes already shown stay; the map says it could not read the day's.
          if (alive) setProblem(`The recorded minutes could not be read (${String(e)}); trying again in a minute.`);
        },
      );
    };
    load();
    const t = setInterval(load, MAP_RELOAD_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [underlying, expiration]);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const paint = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      const ratio = window.devicePixelRatio || 1;
      el.width = Math.round(w * ratio);
      el.height = Math.round(h * ratio);
      const ctx = el.getContext('2d');
      if (!ctx) return;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawIntervalMap(ctx, w, h, points);
    };
    paint();
    if (typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(paint);
    ro.observe(el);
    return () => ro.disconnect();
  }, [points]);

  return (
    <>
      <canvas ref={canvas} className="opt-map" aria-label={`Gamma interval map for ${underlying}`} />
      {problem && (
        <p className="opt-map-problem" role="status">
          {problem}
        </p>
      )}
    </>
  );
}

function unreadableText(n: number): string | null {
  if (n === 0) return null;
  return n === 1
    ? '1 recorded minute could not be read and is left out of the map.'
    : `${n} recorded minutes could not be read and are left out of the map.`;
}
