// The PERFORMANCE tab: how the active paper account's trading has gone over a range, with
// the month calendar over the whole ledger, results per journal tag and the closed trades,
// each of which can carry a journal note and tags. Notes, tags and symbols are text only.
import { FileText } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { dateOfDay } from '../../kit/days';
import {
  allJournalTags,
  getJournalEntry,
  journalKey,
  journalNotice,
  journalTagStats,
  parseTags,
  setJournalEntry,
  subscribeJournal,
  subscribeJournalNotice,
  type JournalNotice as Notice,
} from '../../journal/journal';
import { StoreNotices } from '../../journal/StoreNotices';
import { useSettings } from '../../settings/store';
import { dollars, plusDollars, toneClass, wholeDollars } from '../../trading/money';
import { paperAccounts } from '../../trading/paper';
import {
  appendTag,
  balanceCurve,
  BARS_H,
  calendarWeeks,
  CHART_W,
  CURVE_H,
  dailyBars,
  dayLabel,
  dayRecords,
  durationText,
  heldMs,
  inRange,
  instantLabel,
  MARGIN,
  monthLabel,
  pct1,
  RANGES,
  stats,
  SUGGESTION_CAP,
  TABLE_CAP,
  tiles,
  todayDay,
  todayNote,
  tradeTime,
  type PerfTrade,
  type RangeKey,
} from './perf';
import './performance.css';

/** What the page reads of the paper broker; the window's own by default. */
export interface PerfSource {
  subscribe: (listener: () => void) => () => void;
  view: () => { id: string; name: string; balance: number } | undefined;
  ledger: () => PerfTrade[];
}

const paperSource: PerfSource = {
  subscribe: (l) => paperAccounts.subscribe(l),
  view: () => {
    const v = paperAccounts.activeView();
    return v && { id: v.meta.id, name: v.meta.name, balance: v.summary.balance };
  },
  ledger: () => paperAccounts.activeLedger(),
};

const SAVE_HINT =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘↵ to save' : 'Ctrl+↵ to save';

const DAMAGED_TITLE =
  'Part of this note could not be read from the journal store: unreadable characters show as \u{FFFD}, unreadable tags as none. What you leave as it is here stays in the store as stored; what you change replaces it.';

/** The broker's changes that matter here: account, balance, trade count and newest trade. */
function signature(src: PerfSource): string {
  const v = src.view();
  const l = src.ledger();
  return JSON.stringify([v?.id ?? '', v?.balance ?? 0, l.length, l[0]?.t ?? 0]);
}

export default function PerformancePage({ source = paperSource }: { source?: PerfSource }) {
  const sig = useSyncExternalStore(
    (l) => source.subscribe(l),
    () => signature(source),
  );
  const journalVersion = useSyncExternalStore(subscribeJournalVersion, journalVersionNow);
  const [settings] = useSettings();
  const [range, setRange] = useState<RangeKey>('month');
  const [open, setOpen] = useState<string | null>(null);

  // Read again only when the signature moves.
  const { view, ledger } = useMemo(() => {
    void sig;
    return { view: source.view(), ledger: source.ledger() };
  }, [sig, source]);
  const now = Date.now();
  const today = todayDay(now, ledger);
  const note = todayNote(now, ledger);
  const [month, setMonth] = useState(() => monthOf(today));
  const trades = useMemo(() => inRange(ledger, range, today), [ledger, range, today]);
  const s = stats(trades);
  const allDays = useMemo(() => new Map(dayRecords(ledger).map((d) => [d.day, d])), [ledger]);
  const setups = useMemo(() => {
    void journalVersion;
    return journalTagStats(trades);
  }, [trades, journalVersion]);

  const acct = !view || view.name === 'Paper' ? 'Paper account' : `Paper · ${view.name}`;
  return (
    <div className="perf">
      <div className="perf-head">
        <div className="pos-modes perf-ranges">
          {RANGES.map(([k, label]) => (
            <button
              type="button"
              key={k}
              className={range === k ? 'pos-mode on' : 'pos-mode'}
              onClick={() => setRange(k)}
            >
              {label.toUpperCase()}
            </button>
          ))}
        </div>
        <div className="perf-acct">{acct}</div>
      </div>
      <StoreNotices item="perf-journal-notice perf-journal-notice-store" close="store-notice-x" />
      <JournalNotice />
      <div className="perf-tiles">
        {tiles(s).map((t) => (
          <div className="perf-tile" key={t.label}>
            <div className="perf-tile-l">{t.label}</div>
            <div className={`perf-tile-v${t.tone === undefined ? '' : toneClass(t.tone)}`}>{t.value}</div>
            {t.sub && <div className="perf-tile-s">{t.sub}</div>}
          </div>
        ))}
      </div>
      {trades.length === 0 ? (
        <div className="perf-empty">No closed trades in this range. Performance builds as you close positions.</div>
      ) : (
        <div className="perf-charts">
          <div className="perf-card">
            <div className="perf-card-h">Account balance</div>
            <BalanceCurve trades={trades} />
          </div>
          <div className="perf-card">
            <div className="perf-card-h">Net daily P&L</div>
            <DailyBars trades={trades} />
          </div>
        </div>
      )}
      <Calendar month={month} setMonth={setMonth} today={today} note={note} days={allDays} />
      {setups.length > 0 && (
        <div className="perf-card">
          <div className="perf-card-h">Setups</div>
          <div className="perf-setups">
            <div className="perf-setup perf-setup-h">
              <span>Tag</span>
              <span>Trades</span>
              <span>Win %</span>
              <span>Net P&L</span>
              <span>Avg</span>
            </div>
            {setups.map((r) => (
              <div className="perf-setup" key={r.tag}>
                <span>
                  <span className="perf-tag static">{r.tag}</span>
                </span>
                <span>{r.trades}</span>
                <span>{pct1(r.wins / r.trades)}</span>
                <span className={`perf-num${toneClass(r.pnl)}`}>{plusDollars(r.pnl)}</span>
                <span className={`perf-num${toneClass(r.pnl / r.trades)}`}>{dollars(r.pnl / r.trades)}</span>
              </div>
            ))}
          </div>
        </div>
      )}
      <div className="perf-card">
        <div className="perf-card-h">Trades</div>
        {trades.length === 0 ? (
          <div className="perf-none">No trades in this range.</div>
        ) : (
          <TradesTable
            trades={trades.slice(0, TABLE_CAP)}
            clock12h={settings.clock12h === true}
            open={open}
            setOpen={setOpen}
            journalVersion={journalVersion}
          />
        )}
      </div>
    </div>
  );
}

/** The journal's word about its own writes: edits not yet stored. */
export function journalNoticeText(n: NonNullable<Notice>): string {
  const one = n.count === 1;
  const edits = one ? '1 journal edit is' : `${n.count} journal edits are`;
  return `${edits} not in the journal store yet (${n.error}). ${one ? 'It is' : 'They are'} kept in this window and sent again.`;
}

function JournalNotice() {
  const n = useSyncExternalStore(subscribeJournalNotice, journalNotice);
  if (!n) return null;
  return (
    <div className={`perf-journal-notice perf-journal-notice-${n.kind}`} role="status">
      <span>{journalNoticeText(n)}</span>
    </div>
  );
}

// The journal's change notices as a version number.
let journalVer = 0;
const journalVersionNow = () => journalVer;
function subscribeJournalVersion(l: () => void): () => void {
  return subscribeJournal(() => {
    journalVer += 1;
    l();
  });
}

function monthOf(day: number): { y: number; m: number } {
  const d = dateOfDay(day);
  return { y: d.getUTCFullYear(), m: d.getUTCMonth() };
}

function BalanceCurve({ trades }: { trades: PerfTrade[] }) {
  const c = balanceCurve(trades);
  const right = CHART_W - MARGIN.right;
  return (
    <svg className="perf-svg" viewBox={`0 0 ${CHART_W} ${CURVE_H}`} role="img" aria-label="Daily account balance curve">
      {c && (
        <>
          <line className="perf-baseline" x1={MARGIN.left} x2={right} y1={c.y(c.first)} y2={c.y(c.first)} />
          <polyline
            className={`perf-line ${c.last >= c.first ? 'up' : 'down'}`}
            points={c.points.map((p) => `${p.x},${p.y}`).join(' ')}
          />
          <text className="perf-axis" x={right + 6} y={c.y(c.hi) + 4}>
            {wholeDollars(c.hi)}
          </text>
          <text className="perf-axis" x={right + 6} y={c.y(c.lo) + 4}>
            {wholeDollars(c.lo)}
          </text>
          <text className="perf-axis dim" x={right + 6} y={c.y(c.first) + 4}>
            {wholeDollars(c.first)}
          </text>
          <text className="perf-axis" x={MARGIN.left} y={174}>
            {instantLabel(c.points[0].t)}
          </text>
          <text className="perf-axis" x={right} y={174} textAnchor="end">
            {instantLabel(c.points[c.points.length - 1].t)}
          </text>
        </>
      )}
    </svg>
  );
}

function DailyBars({ trades }: { trades: PerfTrade[] }) {
  const days = dayRecords(trades);
  const b = dailyBars(days);
  const right = CHART_W - MARGIN.right;
  return (
    <svg
      className="perf-svg"
      viewBox={`0 0 ${CHART_W} ${BARS_H}`}
      role="img"
      aria-label="Net daily profit and loss bars"
    >
      {b && (
        <>
          <line className="perf-baseline" x1={MARGIN.left} x2={right} y1={b.y0} y2={b.y0} />
          {b.bars.map((r) => (
            <rect key={r.day} className={`perf-bar ${r.up ? 'up' : 'down'}`} x={r.x} y={r.y} width={r.w} height={r.h} />
          ))}
          <text className="perf-axis" x={right + 6} y={MARGIN.top + 4}>
            {wholeDollars(b.m)}
          </text>
          <text className="perf-axis" x={right + 6} y={BARS_H - MARGIN.bottom + 4}>
            {wholeDollars(-b.m)}
          </text>
          <text className="perf-axis" x={MARGIN.left} y={BARS_H - 6}>
            {dayLabel(days[0].day)}
          </text>
          <text className="perf-axis" x={right} y={BARS_H - 6} textAnchor="end">
            {dayLabel(days[days.length - 1].day)}
          </text>
        </>
      )}
    </svg>
  );
}

const HEADS = ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su', 'Week'];
const tradesText = (n: number) => `${n} ${n === 1 ? 'trade' : 'trades'}`;

function Calendar(p: {
  month: { y: number; m: number };
  setMonth: (m: { y: number; m: number }) => void;
  today: number;
  /** Where today is not the machine's date, why. */
  note: string | undefined;
  days: ReadonlyMap<number, { day: number; pnl: number; trades: number }>;
}) {
  const { y, m } = p.month;
  const { weeks, total } = calendarWeeks(y, m, p.days);
  const step = (d: number) => {
    const n = new Date(Date.UTC(y, m + d, 1));
    p.setMonth({ y: n.getUTCFullYear(), m: n.getUTCMonth() });
  };
  return (
    <div className="perf-card">
      <div className="perf-cal-head">
        <span className="perf-card-h">Calendar</span>
        <div className="perf-cal-nav">
          <button type="button" className="perf-cal-btn" aria-label="Previous month" onClick={() => step(-1)}>
            ‹
          </button>
          <span className="perf-cal-month">{monthLabel(y, m)}</span>
          <button type="button" className="perf-cal-btn" aria-label="Next month" onClick={() => step(1)}>
            ›
          </button>
          <button type="button" className="perf-cal-btn today" onClick={() => p.setMonth(monthOf(p.today))}>
            Today
          </button>
        </div>
        {p.note && <span className="perf-cal-note">{p.note}</span>}
        <span className={`perf-cal-total${toneClass(total)}`}>{dollars(total)}</span>
      </div>
      <div className="perf-cal">
        {HEADS.map((h) => (
          <div className="perf-cal-dow" key={h}>
            {h}
          </div>
        ))}
        {weeks.map((w) => (
          <div className="perf-cal-week" key={w.cells[0].day}>
            {w.cells.map((c) => (
              <div
                key={c.day}
                className={`perf-cal-cell${c.inMonth ? '' : ' out'}${c.day === p.today ? ' today' : ''}`}
              >
                <span className="perf-cal-date">{c.date}</span>
                {c.rec && (
                  <>
                    <span className={`perf-cal-pnl${toneClass(c.rec.pnl)}`}>{wholeDollars(c.rec.pnl)}</span>
                    <span className="perf-cal-n">{tradesText(c.rec.trades)}</span>
                  </>
                )}
              </div>
            ))}
            <div className="perf-cal-cell wk">
              {w.trades > 0 ? (
                <>
                  <span className={`perf-cal-pnl${toneClass(w.pnl)}`}>{wholeDollars(w.pnl)}</span>
                  <span className="perf-cal-n">{tradesText(w.trades)}</span>
                </>
              ) : (
                <span className="perf-cal-n">—</span>
              )}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

function TradesTable(p: {
  trades: PerfTrade[];
  clock12h: boolean;
  open: string | null;
  setOpen: (k: string | null) => void;
  journalVersion: number;
}) {
  return (
    <table className="perf-table">
      <thead>
        <tr>
          {['Time', 'Contract', 'Side', 'Qty', 'Entry', 'Exit', 'Held', 'P&L', 'Balance', ''].map((h, i) => (
            <th key={i}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {p.trades.map((tr) => {
          const key = journalKey(tr.t, tr.symbol);
          return (
            <TradeRow
              key={key}
              tr={tr}
              tradeKey={key}
              clock12h={p.clock12h}
              open={p.open === key}
              toggle={() => p.setOpen(p.open === key ? null : key)}
              close={() => p.setOpen(null)}
            />
          );
        })}
      </tbody>
    </table>
  );
}

const price2 = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : '—');

function TradeRow(p: {
  tr: PerfTrade;
  tradeKey: string;
  clock12h: boolean;
  open: boolean;
  toggle: () => void;
  close: () => void;
}) {
  const { tr } = p;
  const entry = getJournalEntry(p.tradeKey);
  const held = heldMs(tr);
  const title = entry ? 'Edit journal entry' : 'Add a journal entry';
  return (
    <>
      <tr className={p.open ? 'perf-tr journaling' : 'perf-tr'}>
        <td>{tradeTime(tr.t, p.clock12h)}</td>
        <td>{tr.symbol}</td>
        <td className={tr.side === 'short' ? 'down' : tr.side === 'long' ? 'up' : ''}>{tr.side ?? '—'}</td>
        <td>{tr.qty}</td>
        <td>{price2(tr.avg)}</td>
        <td>{price2(tr.exit)}</td>
        <td>{held === undefined ? '—' : durationText(held)}</td>
        <td className={`perf-num${toneClass(tr.pnl)}`}>{plusDollars(tr.pnl)}</td>
        <td>{dollars(tr.balanceAfter)}</td>
        <td>
          <button
            type="button"
            className={entry ? 'perf-journal-btn has' : 'perf-journal-btn'}
            title={title}
            aria-label={`${title} for ${tr.symbol}`}
            onClick={p.toggle}
          >
            <FileText size={14} fill={entry ? 'currentColor' : 'none'} />
          </button>
        </td>
      </tr>
      {p.open ? (
        <tr className="perf-journal-row">
          <td colSpan={10}>
            <JournalEditor tradeKey={p.tradeKey} close={p.close} />
          </td>
        </tr>
      ) : (
        entry &&
        (entry.tags.length > 0 || entry.note || entry.damaged) && (
          <tr className="perf-peek-row">
            <td colSpan={10}>
              <div className="perf-journal-peek">
                {entry.damaged && (
                  <span className="perf-journal-damaged" title={DAMAGED_TITLE}>
                    damaged
                  </span>
                )}
                {entry.tags.map((t) => (
                  <span className="perf-tag static" key={t}>
                    {t}
                  </span>
                ))}
                {entry.note && <span className="perf-journal-snip">{entry.note}</span>}
              </div>
            </td>
          </tr>
        )
      )}
    </>
  );
}

function JournalEditor({ tradeKey, close }: { tradeKey: string; close: () => void }) {
  const entry = getJournalEntry(tradeKey);
  const [note, setNote] = useState(entry?.note ?? '');
  const [tags, setTags] = useState(entry?.tags.join(', ') ?? '');
  const noteRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => noteRef.current?.focus(), []);
  const save = () => {
    setJournalEntry(tradeKey, note, parseTags(tags));
    close();
  };
  const typed = parseTags(tags);
  const sugg = allJournalTags()
    .filter((t) => !typed.includes(t))
    .slice(0, SUGGESTION_CAP);
  return (
    <div className="perf-journal">
      {entry?.damaged && <div className="perf-journal-damaged-hint">{DAMAGED_TITLE}</div>}
      <textarea
        ref={noteRef}
        className="perf-journal-note"
        placeholder="Your read going in, and what actually happened."
        value={note}
        onChange={(e) => setNote(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            save();
          } else if (e.key === 'Escape') close();
        }}
      />
      <input
        className="perf-journal-tags"
        placeholder="Tags, comma separated — breakout, revenge trade, news"
        value={tags}
        onChange={(e) => setTags(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            save();
          } else if (e.key === 'Escape') close();
        }}
      />
      {sugg.length > 0 && (
        <div className="perf-journal-sugg">
          {sugg.map((t) => (
            <button type="button" className="perf-tag" key={t} onClick={() => setTags(appendTag(tags, t))}>
              {t}
            </button>
          ))}
        </div>
      )}
      <div className="perf-journal-foot">
        <span className="perf-journal-hint">{SAVE_HINT}</span>
        <button type="button" className="perf-cal-btn" onClick={close}>
          Cancel
        </button>
        <button type="button" className="perf-cal-btn today" onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}
