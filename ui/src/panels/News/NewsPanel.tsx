// The News side panel: the sweep's headlines with tabs, the focus on the charted
// instrument, the charted stock's own headlines in front, category chips, and the Signal
// Layer. Titles, summaries and reasons come from outside and are rendered as text only.
// When the headlines on screen are the demo ones, a marker says so and why.
import { useEffect, useState } from 'react';
import { readText, writeText } from '../../kit/persist';
import { useOpener } from '../../bridge/opener';
import { OpenProblem } from '../../kit/OpenProblem';
import { activeAlerts, CATEGORY_CHIPS, emptyText, panelView, signalRows, type NewsTab } from '../../news/feed';
import { DemoMarker, StatusDot, useDemoReason } from '../../news/DemoMarker';
import { categoryColor } from '../../news/relevance';
import { cleanText, clockTime, cut, relativeTime } from '../../news/text';
import type { MarketEvent } from '../../news/types';
import type { Instrument } from '../../market/instruments';
import './news.css';

export const FOCUS_KEY = 'lodestone.news.focus';
const CHIP_LABEL = new Map(CATEGORY_CHIPS);
const REFRESH_MS = 15_000;

export interface NewsPanelProps {
  events: readonly MarketEvent[];
  instruments: Instrument[];
  companyNews: readonly MarketEvent[];
  subject: string | null;
  dbSymbol: string;
}

export default function NewsPanel({ events, instruments, companyNews, subject, dbSymbol }: NewsPanelProps) {
  const [tab, setTab] = useState<NewsTab>('all');
  const [category, setCategory] = useState('all');
  const [focus, setFocusState] = useState(() => readText(FOCUS_KEY) !== '0');
  const setFocus = (on: boolean) => {
    setFocusState(on);
    writeText(FOCUS_KEY, on ? '1' : '0');
  };
  const demoReason = useDemoReason('load_events');
  const opener = useOpener();
  // Relative times stay current.
  const [, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), REFRESH_MS);
    return () => clearInterval(t);
  }, []);

  const view = panelView({
    events,
    found: companyNews,
    watch: instruments,
    subject,
    dbSymbol,
    tab,
    category,
    focus,
  });
  const focusName = subject ?? dbSymbol;
  const nowSec = Date.now() / 1000;

  return (
    <div className="panel news-panel">
      <div className="panel-head news-head">
        <div className="news-tabs" role="tablist">
          {(
            [
              ['all', 'All'],
              ['mine', 'My watchlist'],
              ['signals', 'Signals'],
            ] as Array<[NewsTab, string]>
          ).map(([t, label]) => (
            <button
              key={t}
              role="tab"
              aria-selected={tab === t}
              className={tab === t ? 'news-tab active' : 'news-tab'}
              onClick={() => setTab(t)}
            >
              {label}
            </button>
          ))}
        </div>
        <StatusDot className="live-dot" demo={demoReason !== undefined} />
      </div>
      {demoReason !== undefined && <DemoMarker what="Demo headlines shown" reason={demoReason} />}
      {tab !== 'signals' && view.chips.length > 0 && (
        <div className="news-chips">
          {tab === 'all' && dbSymbol && (
            <button
              className={focus ? 'news-chip focus active' : 'news-chip focus'}
              title={
                focus
                  ? `Showing what moves ${focusName}. Click for the whole feed.`
                  : `Showing every headline. Click to narrow to ${focusName}.`
              }
              onClick={() => setFocus(!focus)}
            >
              Focus
            </button>
          )}
          <button
            className={view.applied === 'all' ? 'news-chip active' : 'news-chip'}
            onClick={() => setCategory('all')}
          >
            All
          </button>
          {view.chips.map((c) => (
            <button
              key={c}
              data-category={c}
              className={view.applied === c ? 'news-chip active' : 'news-chip'}
              onClick={() => setCategory(view.applied === c ? 'all' : c)}
            >
              <span className="chip-dot" style={{ background: categoryColor(c) }} />
              {CHIP_LABEL.get(c)}
            </button>
          ))}
        </div>
      )}
      <OpenProblem text={opener.problem} onDismiss={opener.dismiss} />
      <div className="panel-body news-body">
        {tab === 'signals' ? (
          <SignalLayer events={events} />
        ) : view.feed.length === 0 ? (
          <div className="news-empty">{emptyText(tab, subject)}</div>
        ) : (
          view.feed.map((e, i) => <NewsRow key={`${e.id}:${i}`} event={e} nowSec={nowSec} open={opener.open} />)
        )}
      </div>
    </div>
  );
}

function tagText(tag: unknown): string {
  const s = String(tag);
  const i = s.indexOf(':');
  return i < 0 ? s : s.slice(i + 1);
}

function NewsRow({ event, nowSec, open }: { event: MarketEvent; nowSec: number; open: (url: string) => void }) {
  const color = categoryColor(event.category);
  const tagStyle = color ? { color, borderColor: `${color}55`, background: `${color}14` } : undefined;
  const summary = event.summary ? cut(cleanText(event.summary), 220) : '';
  const tags = Array.isArray(event.tags) ? event.tags : [];
  const body = (
    <>
      <div className="news-line1">
        <span className="news-ago">{relativeTime(event.time, nowSec)}</span>
        <span className="news-cat" style={tagStyle}>
          {event.category}
        </span>
        {event.url && <span className="news-open">↗</span>}
      </div>
      <div className="news-title">{cleanText(event.title ?? '')}</div>
      {summary && <div className="news-summary">{summary}</div>}
      {event.reason ? (
        <div className="news-reason">{event.reason}</div>
      ) : (
        tags.length > 0 && (
          <div className="news-tags">
            {tags.map((t, i) => (
              <span key={i} className="news-tagword">
                {tagText(t)}
              </span>
            ))}
          </div>
        )
      )}
      {event.source && <div className="news-source">{event.source}</div>}
    </>
  );
  if (event.url) {
    const url = event.url;
    return (
      <button
        className="news-row link"
        title={`Open the full story · ${event.source || clockTime(event.time)}`}
        onClick={() => open(url)}
      >
        {body}
      </button>
    );
  }
  return (
    <div className="news-row" title={`${clockTime(event.time)} · ${event.quality}`}>
      {body}
    </div>
  );
}

export function SignalLayer({ events }: { events: readonly MarketEvent[] }) {
  const rows = signalRows(events);
  return (
    <div className="signal-layer">
      <div className="signal-heading">Signal Layer</div>
      <div className="signal-section">Risk by category</div>
      {rows.length === 0 ? (
        <div className="news-empty">No signal yet.</div>
      ) : (
        rows.map((r) => {
          const color = categoryColor(r.category);
          return (
            <div key={r.category} className="signal-row" data-category={r.category}>
              <span className="signal-name" style={{ color }}>
                {r.category}
              </span>
              <span className="signal-track">
                <span className="signal-bar" style={{ width: `${r.width}%`, background: color }} />
              </span>
              <span className="signal-count">{r.count}</span>
            </div>
          );
        })
      )}
      <div className="signal-section">Active alerts</div>
      {activeAlerts(events).map((e, i) => (
        <div key={`${e.id}:${i}`} className="signal-alert">
          <span className="chip-dot" style={{ background: categoryColor(e.category) }} />
          <span>{e.title}</span>
        </div>
      ))}
    </div>
  );
}
