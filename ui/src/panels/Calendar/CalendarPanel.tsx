// The Calendar side panel: the week's releases as the widget service's own calendar in a
// frame (Live) or as a compact list grouped by day (Lite), narrowed on request to the
// releases that move the charted instrument. Titles are rendered as text only; the live
// frame is sandboxed, and a pasted embed code runs with scripts only.
import { useEffect, useMemo, useState } from 'react';
import { readText, writeText } from '../../kit/persist';
import { useSettings } from '../../settings/store';
import {
  calendarRelevant,
  embedBackColor,
  groupByDay,
  impactColor,
  localClock,
  rowTooltip,
  widgetReachable,
  widgetUrl,
} from '../../news/calendar';
import { WORLD_HOSTS } from '../../news/hosts';
import { loadCalendar } from '../../news/loaders';
import type { CalendarEvent } from '../../news/types';
import { DemoMarker, plainReason, StatusDot, useDemoReason } from '../../news/DemoMarker';
import './calendar.css';

export const MODE_KEY = 'lodestone.cal.mode';
export const FOCUS_KEY = 'lodestone.cal.focus';
export const LITE_POLL_MS = 1_800_000;

type Mode = 'live' | 'lite';
/** Where the Live tab's service stands: being asked, answering, or not reached. */
type Reach = 'checking' | 'live' | 'down';

const REACH_DOT: Record<Reach, { cls: string; title: string }> = {
  checking: { cls: 'cal-dot cal-dot-wait', title: 'Connecting to the calendar…' },
  live: { cls: 'cal-dot', title: 'Live' },
  down: { cls: 'cal-dot cal-dot-down', title: 'The calendar could not be reached' },
};

export interface CalendarPanelProps {
  /** The charted instrument's data symbol. */
  dbSymbol?: string;
}

export default function CalendarPanel({ dbSymbol }: CalendarPanelProps) {
  const [mode, setModeState] = useState<Mode>(() => (readText(MODE_KEY) === 'lite' ? 'lite' : 'live'));
  const [focus, setFocusState] = useState(() => readText(FOCUS_KEY) !== '0');
  const setMode = (m: Mode) => {
    setModeState(m);
    writeText(MODE_KEY, m);
  };
  const setFocus = (on: boolean) => {
    setFocusState(on);
    writeText(FOCUS_KEY, on ? '1' : '0');
  };
  const symbol = dbSymbol || '';
  const demoReason = useDemoReason('load_calendar');
  // A feed that failed, or has not answered yet, never wears the Live mark.
  const [reach, setReach] = useState<Reach>('checking');
  const liveDot = REACH_DOT[reach];

  return (
    <div className="panel calendar-panel">
      <div className="panel-head cal-head">
        <div className="cal-tabs" role="tablist">
          {(
            [
              ['live', 'Live'],
              ['lite', 'Lite'],
            ] as Array<[Mode, string]>
          ).map(([m, label]) => (
            <button
              key={m}
              role="tab"
              aria-selected={mode === m}
              className={mode === m ? 'cal-tab active' : 'cal-tab'}
              onClick={() => setMode(m)}
            >
              {label}
            </button>
          ))}
          {mode === 'lite' && symbol && (
            <button
              className={focus ? 'cal-tab cal-focus active' : 'cal-tab cal-focus'}
              title={
                focus
                  ? 'Showing releases that move this instrument. Click for the full calendar.'
                  : 'Showing every release. Click to narrow to this instrument.'
              }
              onClick={() => setFocus(!focus)}
            >
              Focus
            </button>
          )}
        </div>
        {mode === 'lite' ? (
          <StatusDot className="cal-dot" demo={demoReason !== undefined} />
        ) : (
          <span className={liveDot.cls} title={liveDot.title} data-reach={reach} />
        )}
      </div>
      {mode === 'lite' ? (
        <LiteList symbol={symbol} focus={focus} />
      ) : (
        <LiveWidget onLite={() => setMode('lite')} onReach={setReach} />
      )}
    </div>
  );
}

function LiteList({ symbol, focus }: { symbol: string; focus: boolean }) {
  const [rows, setRows] = useState<CalendarEvent[] | null>(null);
  const demoReason = useDemoReason('load_calendar');
  useEffect(() => {
    let shown = true;
    const poll = () => {
      void loadCalendar().then((r) => {
        if (shown) setRows(r);
      });
    };
    poll();
    const t = setInterval(poll, LITE_POLL_MS);
    return () => {
      shown = false;
      clearInterval(t);
    };
  }, []);

  const groups = useMemo(() => {
    if (!rows) return [];
    const kept = focus && symbol ? rows.filter((r) => calendarRelevant(r, symbol)) : rows;
    return groupByDay(kept);
  }, [rows, focus, symbol]);
  const nowSec = Date.now() / 1000;

  return (
    <>
      {rows && demoReason !== undefined && (
        <DemoMarker what="Demo week shown" reason={plainReason(demoReason, 'the calendar could not be reached')} />
      )}
      <div className="panel-body cal-list">
        {rows === null && <div className="cal-msg">Loading this week…</div>}
        {rows?.length === 0 && <div className="cal-msg">No releases this week.</div>}
        {groups.map((g, gi) => (
          <section key={`${g.label}:${gi}`} className="cal-day">
            <div className="cal-day-label">{g.label.toUpperCase()}</div>
            {g.rows.map((r, i) => (
              <div
                key={i}
                className="cal-row"
                title={rowTooltip(r)}
                style={r.time !== 0 && r.time < nowSec ? { opacity: 0.42 } : undefined}
                data-past={r.time !== 0 && r.time < nowSec ? '' : undefined}
              >
                <span className="cal-impact" style={{ background: impactColor(r.impact) }} />
                <span className="cal-time">{localClock(r.time)}</span>
                <span className="cal-cur">{r.currency}</span>
                <span className="cal-title">{r.title}</span>
                {(r.forecast || r.previous) && (
                  <span className="cal-nums">
                    {r.forecast && <span className="cal-fc">{r.forecast}</span>}
                    {r.previous && <span className="cal-prev">{r.previous}</span>}
                  </span>
                )}
              </div>
            ))}
          </section>
        ))}
      </div>
    </>
  );
}

function LiveWidget({ onLite, onReach }: { onLite: () => void; onReach: (r: Reach) => void }) {
  const [settings] = useSettings();
  const code = (settings.fjEmbed ?? '').trim();
  // Built once per showing of the Live tab.
  const [src] = useState(() => widgetUrl(WORLD_HOSTS.calendarWidget.base));
  const [attempt, setAttempt] = useState(0);
  const [reach, setReach] = useState<Reach>(code ? 'live' : 'checking');
  useEffect(() => onReach(reach), [reach, onReach]);
  // The service's own page, unlike a pasted embed code, is asked whether it answers: a
  // frame that cannot load would otherwise be an empty dark box. Without a network the
  // answer is known at once; otherwise the frame waits, covered, for the probe.
  useEffect(() => {
    if (code) {
      setReach('live');
      return;
    }
    const ctl = new AbortController();
    const down = () => {
      if (!ctl.signal.aborted) setReach('down');
    };
    setReach('checking');
    if (typeof navigator !== 'undefined' && navigator.onLine === false) {
      down();
      return () => ctl.abort();
    }
    window.addEventListener('offline', down);
    void widgetReachable(src, undefined, ctl.signal).then((ok) => {
      if (ctl.signal.aborted) return;
      setReach(ok ? 'live' : 'down');
    });
    return () => {
      ctl.abort();
      window.removeEventListener('offline', down);
    };
  }, [code, src, attempt]);
  const failed = reach === 'down';
  const background = code ? embedBackColor(code) : '#1e222d';
  if (!code && failed) {
    return (
      <div className="panel-body cal-live cal-down" role="alert">
        <div className="cal-down-title">The calendar could not load.</div>
        <div className="cal-down-text">
          The calendar service did not answer. The Lite list shows this week&apos;s releases without it.
        </div>
        <div className="cal-down-actions">
          <button className="cal-down-lite" onClick={onLite}>
            Show Lite
          </button>
          <button className="cal-down-retry" onClick={() => setAttempt((n) => n + 1)}>
            Try again
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="panel-body cal-live" style={{ background }}>
      {code ? (
        <iframe
          key={code}
          className="cal-frame"
          title="Economic calendar"
          sandbox="allow-scripts"
          referrerPolicy="no-referrer"
          srcDoc={code}
        />
      ) : (
        <iframe
          key={attempt}
          className="cal-frame"
          title="Economic calendar"
          sandbox="allow-scripts allow-same-origin allow-popups allow-forms"
          referrerPolicy="no-referrer"
          src={src}
        />
      )}
      <div className="cal-cover" />
      {!code && reach === 'checking' && <div className="cal-msg cal-wait">Connecting to the calendar…</div>}
    </div>
  );
}
