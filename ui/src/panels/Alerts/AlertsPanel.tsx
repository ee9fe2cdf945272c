// The Alerts side panel: add a price alert for the focused instrument (typed, or at the
// market), and list every alert of every symbol with its switch, state, re-arm and delete.
// Symbols come from outside (broker lists, stored alerts) and are rendered as text only.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { alertEngine, incrementDecimals, levelText, type AlertEngine, type PriceAlert } from '../../alerts/alerts';
import type { Instrument } from '../../market/instruments';
import './AlertsPanel.css';

export interface AlertsPanelProps {
  instrument: Instrument;
  /** The engine to show; the window's own by default. */
  engine?: AlertEngine;
}

/** A level with the decimals of the symbol's tick (two when unknown). */
export { levelText };

export const REDRAW_MS = 1_500;

/**
 * The most rows the list draws; the rest are counted below it. The engine holds up to
 * 10,000 alerts, and that many rows redrawn every 1.5 s held the window for seconds.
 */
export const MAX_ROWS = 200;

export default function AlertsPanel({ instrument, engine = alertEngine }: AlertsPanelProps) {
  const alerts = useSyncExternalStore(
    (l) => engine.subscribe(l),
    () => engine.list(),
  );
  // Redrawn every 1.5 s so the market price offered stays current.
  const [, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), REDRAW_MS);
    return () => clearInterval(t);
  }, []);
  const [typed, setTyped] = useState('');

  const symbol = instrument.symbol;
  const market = engine.priceFor(symbol);
  const atCap = engine.atCap();
  const typedPrice = Number(typed);
  const canAdd = !atCap && typed.trim() !== '' && Number.isFinite(typedPrice) && typedPrice > 0;
  const decimals = incrementDecimals(instrument.tick);
  const add = () => {
    if (!canAdd) return;
    if (engine.add(symbol, typedPrice)) setTyped('');
  };
  const triggered = alerts.some((a) => a.status === 'triggered');

  return (
    <div className="panel alerts-panel">
      <div className="panel-head">Price Alerts</div>
      <div className="panel-body al-body">
        <div className="al-add">
          <input
            type="number"
            inputMode="decimal"
            step="any"
            aria-label="New alert price"
            placeholder={market === undefined ? `${symbol} price` : market.toFixed(decimals)}
            value={typed}
            disabled={atCap}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') add();
            }}
          />
          <button type="button" className="btn-primary" disabled={!canAdd} onClick={add}>
            Add
          </button>
        </div>
        {market !== undefined && (
          <button type="button" className="al-atmkt" disabled={atCap} onClick={() => engine.add(symbol, market)}>
            + Alert at market ({market.toFixed(decimals)})
          </button>
        )}
        <div className="al-meta">
          <span>{alerts.length}/∞ alerts</span>
          {triggered && (
            <button type="button" className="al-clear" onClick={() => engine.clearTriggered()}>
              Clear triggered
            </button>
          )}
        </div>
        {alerts.length === 0 ? (
          <div className="al-empty">No alerts yet. Add one above, or right-click the chart at a price.</div>
        ) : (
          <div className="al-list">
            {alerts.slice(0, MAX_ROWS).map((a) => (
              <AlertRow key={a.id} alert={a} engine={engine} />
            ))}
            {alerts.length > MAX_ROWS && (
              <div className="al-more">{alerts.length - MAX_ROWS} older alerts not listed</div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

function AlertRow({ alert: a, engine }: { alert: PriceAlert; engine: AlertEngine }) {
  const fired = a.status === 'triggered';
  const unsaved = engine.isUnsaved(a.id);
  return (
    <div
      className={`al-row${fired ? ' fired' : ''}${a.enabled ? '' : ' off'}${unsaved ? ' unsaved' : ''}`}
      data-alert-id={a.id}
    >
      <input
        type="checkbox"
        checked={a.enabled}
        title={a.enabled ? 'Disable' : 'Enable'}
        aria-label={a.enabled ? 'Disable alert' : 'Enable alert'}
        onChange={() => engine.toggle(a.id)}
      />
      <span className="al-sym">{a.symbol}</span>
      <span className="al-cond">
        <span className="al-arrow">{a.startedAbove ? '↓' : '↑'}</span> {levelText(a.symbol, a.price)}
      </span>
      <span className={`al-badge ${a.status}`}>{fired ? 'Triggered' : 'Armed'}</span>
      {unsaved && (
        <span className="al-badge unsaved" title="The storage is full: this change lasts until the window closes">
          Not saved
        </span>
      )}
      {fired && (
        <button type="button" className="al-rearm" title="Re-arm" onClick={() => engine.rearm(a.id)}>
          ↻
        </button>
      )}
      <button type="button" className="al-del" title="Delete" onClick={() => engine.remove(a.id)}>
        ×
      </button>
    </div>
  );
}
