// The options page: one underlying's chain from tastytrade with live quotes and greeks, the
// account's option positions, a one-leg ticket, and the dealer gamma-exposure panel with its
// per-strike profile and the intraday interval map recorded minute by minute. Live data
// lands in maps outside React state; a frame asks for one coalesced redraw.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { levels, moneyText, net as netOf, profile, type GexRow } from '../../brokers/tastytrade/gex';
import { GAMMA_DISCLAIMER } from '../../brokers/tastytrade/gammaNote';
import { loadTastyCrypto, oauthConnected, oauthSignIn } from '../../brokers/tastytrade/api';
import { insideShell, invoke, listen } from '../../bridge/bridge';
import { coalesced, useSettings } from '../../settings/store';
import { errorText } from '../../trading/orders';
import { isReplay } from '../../trading/paper';
import { HELD_TEXT, useSendHold } from '../../trading/unsure';
import { drawIntervalMap, type MapPoint } from './intervalMap';
import {
  contractsOf,
  expirationLabel,
  exposureLine,
  gexEntries,
  HALF_WINDOW,
  limitValue,
  sampleOf,
  samplesFor,
  shortSymbol,
  strikeWindow,
  type LiveMaps,
  type OptionChain,
  type OptionPosition,
} from './options';
import './options.css';

export interface OptionsPageProps {
  underlying: string;
}

const POSITIONS_MS = 15_000;
const MAP_RELOAD_MS = 60_000;
const MINUTE = 60_000;
const KEEP_MS = 3 * 86_400_000;
const PRICE_MESSAGE = 'Price must be a plain number like 1.05 (dot decimal, up to 2 places).';

// Recording memory for the interface's life, across openings of the page.
const lastMinute = new Map<string, number>();
let pruned = false;

/** For tests: forget what was recorded in this run. */
export function resetRecordingForTests(): void {
  lastMinute.clear();
  pruned = false;
}

function record(underlying: string, rows: readonly GexRow[], spot: number, expiration: string): void {
  if (rows.length === 0 || !(spot > 0) || !insideShell()) return;
  const now = Date.now();
  const minute = Math.floor(now / MINUTE) * MINUTE;
  if (lastMinute.get(underlying) === minute) return;
  lastMinute.set(underlying, minute);
  const data = JSON.stringify(sampleOf(rows, spot, expiration));
  invoke('series_append', { series: 'gex1m', symbol: underlying, tMs: minute, data }).catch(() => {});
  if (!pruned) {
    pruned = true;
    invoke('series_prune', { series: 'gex1m', beforeMs: now - KEEP_MS }).catch(() => {});
  }
}

interface Ticket {
  occ: string;
  streamer: string;
  side: 'buy' | 'sell';
}

const fixed = (v: number | undefined, d = 2) => (v !== undefined && Number.isFinite(v) && v > 0 ? v.toFixed(d) : '-');

export default function OptionsPage({ underlying }: OptionsPageProps) {
  const [settings, update] = useSettings();
  const [connected, setConnected] = useState<boolean | null>(() => (insideShell() ? null : false));
  const [chain, setChain] = useState<OptionChain | null>(null);
  const [chainError, setChainError] = useState<string | null>(null);
  const [expIndex, setExpIndex] = useState(0);
  const [half, setHalf] = useState(HALF_WINDOW);
  const [positions, setPositions] = useState<OptionPosition[]>([]);
  const [ticket, setTicket] = useState<Ticket | null>(null);
  const [contracts, setContracts] = useState(1);
  const [orderType, setOrderType] = useState<'limit' | 'market'>('limit');
  const [limitText, setLimitText] = useState('');
  const [sending, setSending] = useState(false);
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const [view, setView] = useState<'profile' | 'map'>('profile');
  const [feedUp, setFeedUp] = useState(true);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const maps = useRef<LiveMaps>({ quotes: new Map(), greeks: new Map(), openInterest: new Map() });
  const spot = useRef<number | null>(null);
  const current = useRef(underlying);
  const sendingRef = useRef(false);
  const hold = useSendHold();

  const clearLive = () => {
    maps.current.quotes.clear();
    maps.current.greeks.clear();
    spot.current = null;
  };

  // Connection: checked on opening and on every sign-in outcome of any provider.
  useEffect(() => {
    if (!insideShell()) return;
    let alive = true;
    void oauthConnected('tastytrade').then((ok) => alive && setConnected(ok));
    const offAuth = listen('oauth-result', () => {
      void oauthConnected('tastytrade').then((ok) => {
        if (!alive) return;
        setConnected(ok);
        if (ok) return;
        clearLive();
        setChain(null);
        setPositions([]);
        setTicket(null);
        invoke('tasty_options_stream_stop').catch(() => {});
        redraw();
      });
    });
    const request = coalesced(() => alive && redraw());
    const offFrame = listen<FrameEvent>('tasty-opt-frame', (e) => {
      if (mergeFrame(maps.current, spot, current.current, e.payload)) request();
    });
    const offFeed = listen('tasty-options-stream', (e) => setFeedUp(e.payload === 'up'));
    return () => {
      alive = false;
      offAuth();
      offFrame();
      offFeed();
      invoke('tasty_options_stream_stop').catch(() => {});
    };
  }, []);

  // Loading the underlying while connected.
  useEffect(() => {
    if (connected !== true) return;
    current.current = underlying;
    clearLive();
    setChain(null);
    setChainError(null);
    setExpIndex(0);
    setHalf(HALF_WINDOW);
    let alive = true;
    invoke('tasty_options_stream', { symbols: [underlying] }).catch(() => {});
    invoke<OptionChain>('tasty_option_chain', { underlying })
      .then((c) => alive && current.current === underlying && setChain(c))
      .catch((e: unknown) => alive && current.current === underlying && setChainError(errorText(e)));
    return () => {
      alive = false;
    };
  }, [underlying, connected]);

  // Positions every 15 s while connected.
  useEffect(() => {
    if (connected !== true) return;
    let alive = true;
    const poll = () =>
      invoke<OptionPosition[]>('tasty_option_positions')
        .then((p) => alive && Array.isArray(p) && setPositions(p))
        .catch(() => {});
    void poll();
    const t = setInterval(poll, POSITIONS_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [connected]);

  const exp = chain?.expirations[expIndex];
  const hasSpot = spot.current !== null && spot.current > 0;
  const strikes = useMemo(() => exp?.strikes.map((s) => s.strike) ?? [], [exp]);
  // The window follows the expiration, its width and whether a spot is known, not spot moves.
  const [from, to] = useMemo(
    () => strikeWindow(strikes, half, spot.current),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [strikes, half, hasSpot],
  );
  const visible = useMemo(() => exp?.strikes.slice(from, to) ?? [], [exp, from, to]);

  // Subscribe the visible options once the chain of this underlying is shown.
  useEffect(() => {
    if (!chain || chain.underlying !== underlying || visible.length === 0) return;
    const symbols = [underlying];
    for (const k of visible) {
      if (k.callStreamer) symbols.push(k.callStreamer);
      if (k.putStreamer) symbols.push(k.putStreamer);
    }
    invoke('tasty_options_stream', { symbols }).catch(() => {});
  }, [chain, underlying, visible]);

  const s = spot.current;
  const rows = exp && s !== null && s > 0 ? profile(gexEntries(exp, maps.current), s) : [];
  const lv = rows.length ? levels(rows, s as number) : null;

  // Recording: the first exposure of each minute, with the expiration it belongs to.
  useEffect(() => {
    if (exp && s !== null) record(underlying, rows, s, exp.date);
  });

  // The ticket and the outcome line sit under the chain and the map, below the fold of a
  // small window: each is brought into view when it appears, else a click on a price
  // seems to do nothing.
  const ticketBox = useRef<HTMLDivElement>(null);
  const noteLine = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (ticket) ticketBox.current?.scrollIntoView?.({ block: 'nearest' });
  }, [ticket]);
  useEffect(() => {
    if (note) noteLine.current?.scrollIntoView?.({ block: 'nearest' });
  }, [note]);

  if (connected === false) {
    return (
      <div className="opt opt-gate">
        <h2>Options need a tastytrade connection</h2>
        <p>
          The chain, live Greeks and orders all run on your own tastytrade account. Sign in on their page; lodestone
          never sees your password.
        </p>
        <button
          type="button"
          className="opt-primary"
          onClick={() => {
            if (!insideShell()) return;
            void oauthSignIn('tastytrade').then((r) => {
              if (!r.ok) return;
              update({ activeBroker: 'tastytrade' });
              void loadTastyCrypto();
              setConnected(true);
            });
          }}
        >
          Log in with tastytrade
        </button>
      </div>
    );
  }

  const q = maps.current.quotes;
  const g = maps.current.greeks;
  const openTicket = (occ: string, streamer: string, side: 'buy' | 'sell') => {
    const quote = q.get(streamer);
    const px = quote ? (side === 'buy' ? quote.ask : quote.bid) : undefined;
    setTicket({ occ, streamer, side });
    hold.release();
    setNote(null);
    setLimitText(px !== undefined && Number.isFinite(px) && px > 0 ? px.toFixed(2) : '');
  };
  const priceCell = (occ: string, streamer: string, side: 'buy' | 'sell', v: number | undefined, itm: boolean) => (
    <td
      className={`opt-px${itm ? ' itm' : ''}`}
      role="button"
      tabIndex={0}
      onClick={() => openTicket(occ, streamer, side)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          openTicket(occ, streamer, side);
        }
      }}
    >
      {fixed(v)}
    </td>
  );
  const delta = (sym: string) => {
    const d = g.get(sym)?.delta;
    return d !== undefined && Number.isFinite(d) ? d.toFixed(2) : '-';
  };
  const iv = (sym: string) => {
    const v = g.get(sym)?.volatility;
    return v !== undefined && v > 0 ? `${(v * 100).toFixed(1)}%` : '-';
  };

  const limit = limitValue(limitText);
  const limitBad = orderType === 'limit' && limit === null;
  const send = async () => {
    if (!ticket || sendingRef.current || hold.held) return;
    if (isReplay()) {
      setNote({ ok: false, text: 'Bar replay is running. Live orders are disabled until it ends.' });
      return;
    }
    setNote(null);
    sendingRef.current = true;
    setSending(true);
    try {
      await invoke('tasty_place_option_order', {
        occSymbol: ticket.occ,
        side: ticket.side,
        qty: contracts,
        orderType,
        limitPrice: orderType === 'limit' ? limit : null,
      });
      setNote({ ok: true, text: `Order sent: ${ticket.side} ${contracts} ${shortSymbol(ticket.occ)}` });
      setTicket(null);
    } catch (e) {
      hold.settle(e);
      setNote({ ok: false, text: errorText(e) });
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const maxBar = Math.max(1e-300, ...rows.map((r) => Math.max(Math.abs(r.call), Math.abs(r.put)))) || 1;
  const netValue = lv ? lv.net : netOf(rows);

  return (
    <div className="opt">
      <div className="opt-head">
        <h2>
          {underlying} <span className="opt-spot">{s !== null && s > 0 ? s.toFixed(2) : 'loading'}</span>
        </h2>
        <span className="opt-hint">Search any symbol at the top to load its chain</span>
        {!feedUp && <span className="opt-warn">Data feed reconnecting. Prices may be stale.</span>}
      </div>
      {positions.length > 0 && (
        <div className="opt-positions">
          {positions.map((p, i) => (
            <span key={`${p.symbol}-${i}`} className={p.qty > 0 ? 'opt-pos long' : 'opt-pos short'} title={p.symbol}>
              {`${shortSymbol(p.symbol)} ${p.qty > 0 ? '+' : ''}${p.qty} @ ${Number(p.avg).toFixed(2)}`}
            </span>
          ))}
        </div>
      )}
      {chainError !== null ? (
        <p className="opt-note fail">{chainError}</p>
      ) : chain && exp ? (
        <>
          <div className="opt-exps">
            {chain.expirations.map((x, i) => (
              <button
                key={x.date}
                type="button"
                title={x.date}
                className={i === expIndex ? 'opt-exp on' : 'opt-exp'}
                onClick={() => setExpIndex(i)}
              >
                {expirationLabel(x.date, x.dte)}
              </button>
            ))}
          </div>
          {rows.length > 0 && lv && (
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
                      <span className={Math.abs(r.strike - (s as number)) <= 0.5 ? 'opt-pk atm' : 'opt-pk'}>
                        {r.strike}
                      </span>
                      <div className="opt-pbar call">
                        <span style={{ width: `${(Math.abs(r.call) / maxBar) * 100}%` }} />
                      </div>
                    </div>
                  ))}
                </div>
              ) : (
                <IntervalMap underlying={underlying} expiration={exp.date} />
              )}
              <p className="opt-disclaimer">{GAMMA_DISCLAIMER}.</p>
            </div>
          )}
          <table className="opt-chain">
            <thead>
              <tr>
                <th colSpan={4}>CALLS</th>
                <th>STRIKE</th>
                <th colSpan={4}>PUTS</th>
              </tr>
              <tr>
                <th>Delta</th>
                <th>IV</th>
                <th>Bid</th>
                <th>Ask</th>
                <th />
                <th>Bid</th>
                <th>Ask</th>
                <th>IV</th>
                <th>Delta</th>
              </tr>
            </thead>
            <tbody>
              {visible.map((k) => {
                const callItm = s !== null && s > 0 && k.strike < s;
                const putItm = s !== null && s > 0 && k.strike > s;
                const cq = q.get(k.callStreamer);
                const pq = q.get(k.putStreamer);
                return (
                  <tr key={k.strike}>
                    <td className={callItm ? 'itm' : ''}>{delta(k.callStreamer)}</td>
                    <td className={callItm ? 'itm' : ''}>{iv(k.callStreamer)}</td>
                    {priceCell(k.call, k.callStreamer, 'sell', cq?.bid, callItm)}
                    {priceCell(k.call, k.callStreamer, 'buy', cq?.ask, callItm)}
                    <td className="opt-strike">{k.strike}</td>
                    {priceCell(k.put, k.putStreamer, 'sell', pq?.bid, putItm)}
                    {priceCell(k.put, k.putStreamer, 'buy', pq?.ask, putItm)}
                    <td className={putItm ? 'itm' : ''}>{iv(k.putStreamer)}</td>
                    <td className={putItm ? 'itm' : ''}>{delta(k.putStreamer)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {to - from < exp.strikes.length && (
            <button type="button" className="opt-more" onClick={() => setHalf((n) => n + HALF_WINDOW)}>
              More strikes
            </button>
          )}
        </>
      ) : (
        <p className="opt-wait">
          {connected === null ? 'Checking your tastytrade connection...' : 'Loading the chain...'}
        </p>
      )}
      {ticket && (
        <div className="opt-ticket" ref={ticketBox}>
          <div className="opt-ticket-head">
            <strong>{ticket.side === 'buy' ? 'Buy' : 'Sell'}</strong> <span>{shortSymbol(ticket.occ)}</span>
            <button type="button" aria-label="Close ticket" onClick={() => setTicket(null)}>
              x
            </button>
          </div>
          <label>
            Contracts
            <input
              type="number"
              min={1}
              value={contracts}
              onChange={(e) => setContracts(contractsOf(e.target.value))}
            />
          </label>
          <label>
            Type
            <select value={orderType} onChange={(e) => setOrderType(e.target.value as 'limit' | 'market')}>
              <option value="limit">Limit</option>
              <option value="market">Market</option>
            </select>
          </label>
          {orderType === 'limit' && (
            <label>
              Limit
              <input type="text" inputMode="decimal" value={limitText} onChange={(e) => setLimitText(e.target.value)} />
            </label>
          )}
          {orderType === 'limit' && limitText.trim() !== '' && limit === null && (
            <p className="opt-note fail">{PRICE_MESSAGE}</p>
          )}
          <p className="opt-exposure">{exposureLine(ticket.side, contracts)}</p>
          {settings.activeBroker === 'tastytrade' ? (
            <>
              <button
                type="button"
                className="opt-primary"
                disabled={sending || limitBad || hold.held}
                onClick={() => void send()}
              >
                {sending ? 'Sending...' : `Send ${ticket.side} order`}
              </button>
              {hold.held && <p className="opt-note fail">{HELD_TEXT}</p>}
            </>
          ) : (
            <div className="opt-switch">
              <p>
                {`Your active broker is ${settings.activeBroker}. Options orders route to your live tastytrade account, so switch first -- the header pill must never say one account while orders go to another.`}
              </p>
              <button type="button" onClick={() => update({ activeBroker: 'tastytrade' })}>
                Switch to tastytrade
              </button>
            </div>
          )}
        </div>
      )}
      {note && (
        <p ref={noteLine} className={note.ok ? 'opt-note ok' : 'opt-note fail'}>
          {note.text}
        </p>
      )}
    </div>
  );
}

interface FrameEvent {
  quotes?: { symbol: string; bid: number; ask: number }[];
  greeks?: { symbol: string; delta: number; volatility: number; gamma: number }[];
  summaries?: { symbol: string; open_interest: number }[];
  trades?: { symbol: string; price: number }[];
}

/** Folds one frame into the live maps; answers whether anything was read. */
export function mergeFrame(
  maps: LiveMaps,
  spot: { current: number | null },
  underlying: string,
  f: FrameEvent | null | undefined,
): boolean {
  if (!f || typeof f !== 'object') return false;
  for (const x of f.quotes ?? []) maps.quotes.set(x.symbol, { bid: x.bid, ask: x.ask });
  for (const x of f.greeks ?? [])
    maps.greeks.set(x.symbol, { delta: x.delta, volatility: x.volatility, gamma: x.gamma });
  for (const x of f.summaries ?? []) maps.openInterest.set(x.symbol, x.open_interest);
  for (const x of f.trades ?? []) if (x.symbol === underlying) spot.current = x.price;
  return true;
}

function IntervalMap({ underlying, expiration }: { underlying: string; expiration: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [points, setPoints] = useState<MapPoint[]>([]);

  useEffect(() => {
    let alive = true;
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
      })
        .then((r) => alive && setPoints(samplesFor(r, expiration)))
        .catch(() => {});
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

  return <canvas ref={canvas} className="opt-map" aria-label={`Gamma interval map for ${underlying}`} />;
}
