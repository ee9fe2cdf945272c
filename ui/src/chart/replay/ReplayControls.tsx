// What the trader sees of a replay: the toolbar button with its start menu, the pick layer
// over the stage, and the replay bar at the bottom of the stage.
import { Pause, Play, Rewind, StepBack, StepForward } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import type { Chart } from 'klinecharts';
import { CANDLE_PANE } from '../useHandOver';
import { intervalLabel } from '../timeframes';
import type { ReplayApi } from './useReplay';
import { SPEEDS, barDateText, clampIndex, stepIntervals } from './replay';
import './replay.css';

const SINGLE_ONLY = 'Bar replay is single-chart only (it swaps the active account globally)';

export function ReplayButton(p: { api: ReplayApi; shared: boolean; open: boolean; setOpen: (open: boolean) => void }) {
  const { api } = p;
  const running = api.state !== null;
  const lit = running || api.picking;
  return (
    <div className="ctb-dd">
      <button
        type="button"
        data-tour="replay"
        className={lit ? 'ctb-btn on' : 'ctb-btn'}
        disabled={p.shared}
        title={p.shared ? SINGLE_ONLY : 'Bar replay. Pick a start point, then step through history.'}
        onClick={() => (running ? api.end() : p.setOpen(!p.open))}
      >
        <Rewind size={13} aria-hidden="true" /> <span className="ctb-label">Replay</span>
      </button>
      {p.open && !running && (
        <div className="ctb-menu ctb-menu-right rp-menu" role="menu">
          <button type="button" className="ctb-item" onClick={api.startFirst}>
            First available bar
          </button>
          <button type="button" className="ctb-item" onClick={api.startRandom}>
            Random bar
          </button>
          <button
            type="button"
            className="ctb-item"
            onClick={() => {
              p.setOpen(false);
              api.pick(true);
            }}
          >
            Select bar on chart…
          </button>
          <label className="rp-date">
            Start at date
            <input type="date" onChange={(e) => api.startAtDate(e.target.value)} />
          </label>
        </div>
      )}
    </div>
  );
}

/** The data index under a stage x, if the chart has one there. */
function indexAt(chart: Chart | null, x: number): number | null {
  if (!chart) return null;
  try {
    const p = chart.convertFromPixel([{ x }], { paneId: CANDLE_PANE });
    const i = (Array.isArray(p) ? p[0] : p)?.dataIndex;
    return typeof i === 'number' && Number.isFinite(i) ? i : null;
  } catch {
    return null;
  }
}

export function PickLayer(p: {
  api: ReplayApi;
  chart: RefObject<Chart | null>;
  bars: () => readonly { time: number }[];
  clock12h: boolean;
}) {
  const { api } = p;
  const [x, setX] = useState<number | null>(null);
  const [listening, setListening] = useState(false);
  const pickRef = useRef(api.pick);
  pickRef.current = api.pick;
  useEffect(() => {
    // The click that chose the menu item must not count: listen from the next turn on.
    const t = setTimeout(() => setListening(true), 0);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') pickRef.current(false);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(t);
      window.removeEventListener('keydown', onKey);
    };
  }, []);
  const bars = p.bars();
  const under = (px: number) => {
    const i = indexAt(p.chart.current, px);
    return i === null || bars.length === 0 ? null : clampIndex(i, bars.length);
  };
  const idx = x === null ? null : under(x);
  const local = (e: ReactMouseEvent<HTMLDivElement>) => e.clientX - e.currentTarget.getBoundingClientRect().left;
  return (
    <div
      className="rp-pick"
      onPointerMove={(e) => setX(local(e))}
      onPointerLeave={() => setX(null)}
      onClick={(e) => {
        if (!listening) return;
        const i = indexAt(p.chart.current, local(e));
        if (i === null) api.pick(false);
        else api.startAt(i);
      }}
    >
      {x !== null && (
        <>
          <div className="rp-shade" style={{ left: x }} />
          <div className="rp-line" style={{ left: x - 1 }} />
        </>
      )}
      <div className="rp-hint">
        {idx === null ? (
          'Click a bar to start replay · Esc to cancel'
        ) : (
          <>
            Start at <b>{barDateText(bars[idx].time, p.clock12h)}</b> · everything after is hidden
          </>
        )}
      </div>
    </div>
  );
}

export function ReplayBar(p: { api: ReplayApi; clock12h: boolean }) {
  const { api } = p;
  const [list, setList] = useState<'speed' | 'interval' | null>(null);
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!list) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setList(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [list]);
  const s = api.state;
  if (!s) return null;
  const toggle = (which: 'speed' | 'interval') => setList(list === which ? null : which);
  const position = api.time !== null ? barDateText(api.time, p.clock12h) : `${s.idx + 1}/${api.count}`;
  return (
    <div className="rp-bar" ref={ref} data-holds-menu={list ? '' : undefined}>
      <button type="button" className="rp-btn" title="Step back" aria-label="Step back" onClick={() => api.step(-1)}>
        <StepBack size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="rp-btn rp-play"
        title={s.playing ? 'Pause' : 'Play'}
        aria-label={s.playing ? 'Pause' : 'Play'}
        onClick={api.togglePlay}
      >
        {s.playing ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="rp-btn"
        title="Step forward"
        aria-label="Step forward"
        onClick={() => api.step(1)}
      >
        <StepForward size={14} aria-hidden="true" />
      </button>
      <div className="rp-dd">
        <button type="button" className="rp-btn rp-text" title="Playback speed" onClick={() => toggle('speed')}>
          {s.speed}× ▾
        </button>
        {list === 'speed' && (
          <div className="rp-list" role="menu">
            {SPEEDS.map((v) => (
              <button
                type="button"
                key={v}
                className={v === s.speed ? 'ctb-item on' : 'ctb-item'}
                onClick={() => {
                  api.setSpeed(v);
                  setList(null);
                }}
              >
                {v}×
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="rp-dd">
        <button
          type="button"
          className="rp-btn rp-text"
          title="Step interval — how much of the bar each step reveals"
          onClick={() => toggle('interval')}
        >
          {intervalLabel(s.interval)} ▾
        </button>
        {list === 'interval' && (
          <div className="rp-list" role="menu">
            {stepIntervals(api.tf).map((m) => (
              <button
                type="button"
                key={m}
                className={m === s.interval ? 'ctb-item on' : 'ctb-item'}
                onClick={() => {
                  api.setInterval(m);
                  setList(null);
                }}
              >
                {intervalLabel(m)}
              </button>
            ))}
          </div>
        )}
      </div>
      <input
        type="range"
        className="rp-slider"
        aria-label="Replay position"
        min={0}
        max={Math.max(0, api.count - 1)}
        value={s.idx}
        onChange={(e) => api.jump(Number(e.target.value))}
      />
      <span className="rp-pos" title={`Bar ${s.idx + 1} of ${api.count}`}>
        {position}
      </span>
      <button type="button" className="rp-exit" title="Exit replay" onClick={api.end}>
        Exit
      </button>
    </div>
  );
}
