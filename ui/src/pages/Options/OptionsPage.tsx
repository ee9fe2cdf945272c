// The options page: one underlying's chain from tastytrade with live quotes and greeks, the
// account's option positions, a one-leg ticket, and the dealer gamma-exposure panel with its
// per-strike profile and the intraday interval map recorded minute by minute (GexPanel.tsx,
// gexRecording.ts; the ticket's form is OptionTicket.tsx). Live data lands in maps outside
// React state; a frame asks for one coalesced redraw.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { levels, profile } from '../../brokers/tastytrade/gex';
import { loadTastyCrypto, oauthConnected } from '../../brokers/tastytrade/api';
import { SIGN_IN_WAITING, useSignIn } from '../../brokers/tastytrade/useSignIn';
import { insideShell, invoke, listen } from '../../bridge/bridge';
import { coalesced, useSettings } from '../../settings/store';
import { errorText } from '../../trading/orders';
import { isReplay } from '../../trading/paper';
import { useSendHold } from '../../trading/unsure';
import { GexPanel, type GexView } from './GexPanel';
import { recordExposure } from './gexRecording';
import { OptionTicket, type OrderType, type Ticket } from './OptionTicket';
import {
  expirationLabel,
  gexEntries,
  HALF_WINDOW,
  limitValue,
  mergeFrame,
  shortSymbol,
  strikeWindow,
  type FrameEvent,
  type LiveMaps,
  type OptionChain,
  type OptionPosition,
} from './options';
import './options.css';

export interface OptionsPageProps {
  underlying: string;
}

const POSITIONS_MS = 15_000;

const fixed = (v: number | undefined, d = 2) => (v !== undefined && Number.isFinite(v) && v > 0 ? v.toFixed(d) : '-');

export default function OptionsPage({ underlying }: OptionsPageProps) {
  const [settings, update] = useSettings();
  const [connected, setConnected] = useState<boolean | null>(() => (insideShell() ? null : false));
  const signIn = useSignIn('tastytrade');
  const [chain, setChain] = useState<OptionChain | null>(null);
  const [chainError, setChainError] = useState<string | null>(null);
  const [expIndex, setExpIndex] = useState(0);
  const [half, setHalf] = useState(HALF_WINDOW);
  const [positions, setPositions] = useState<OptionPosition[]>([]);
  const [ticket, setTicket] = useState<Ticket | null>(null);
  const [contracts, setContracts] = useState(1);
  const [orderType, setOrderType] = useState<OrderType>('limit');
  const [limitText, setLimitText] = useState('');
  const [sending, setSending] = useState(false);
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const [view, setView] = useState<GexView>('profile');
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
    if (exp && s !== null) recordExposure(underlying, rows, s, exp.date);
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
          disabled={signIn.busy}
          onClick={() => {
            if (!insideShell()) return;
            void signIn.start().then((ok) => {
              if (!ok) return;
              update({ activeBroker: 'tastytrade' });
              void loadTastyCrypto();
              setConnected(true);
            });
          }}
        >
          {signIn.busy ? SIGN_IN_WAITING : 'Log in with tastytrade'}
        </button>
        {signIn.error !== null && (
          <p className="opt-signin-error" role="alert">
            {signIn.error}
          </p>
        )}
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
            <GexPanel
              underlying={underlying}
              expiration={exp.date}
              rows={rows}
              levels={lv}
              spot={s as number}
              view={view}
              setView={setView}
            />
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
        <OptionTicket
          ticket={ticket}
          boxRef={ticketBox}
          contracts={contracts}
          setContracts={setContracts}
          orderType={orderType}
          setOrderType={setOrderType}
          limitText={limitText}
          setLimitText={setLimitText}
          sending={sending}
          held={hold.held}
          activeBroker={settings.activeBroker}
          send={() => void send()}
          close={() => setTicket(null)}
          switchBroker={() => update({ activeBroker: 'tastytrade' })}
        />
      )}
      {note && (
        <p ref={noteLine} className={note.ok ? 'opt-note ok' : 'opt-note fail'}>
          {note.text}
        </p>
      )}
    </div>
  );
}
