// The dock's "Backtest" tab: the selected strategy script's inputs sent to the backtest
// service over one of four windows, its statistics and the equity curve. Failures are shown
// as they come; nothing here is invented.
import { useState } from 'react';
import { invoke } from '../../bridge/bridge';
import {
  BACKTEST_WINDOWS,
  CURVE_H,
  CURVE_W,
  backtestParams,
  chartUtcOffsetHours,
  equityCurve,
  moneyText,
} from './backtest';
import './backtest.css';

interface Metrics {
  total_usd: number;
  pnl_pct: number;
  dd_usd: number;
  dd_pct: number;
  win_rate: number;
  wins: number;
  trades: number;
  profit_factor: number;
  expectancy_usd: number;
  sharpe: number;
  total_r: number;
  max_consec_losses: number;
}

interface Answer {
  metrics?: Metrics;
  equity?: Array<{ equity_r: number }>;
}

export interface BacktestPanelProps {
  symbol: string;
  dbSymbol: string;
  timezone: string;
  /** What the selected script declares, and the user's values by input name. */
  inputs: ReadonlyArray<{ name: string; default: unknown }>;
  values: Readonly<Record<string, unknown>>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BacktestPanel(p: BacktestPanelProps) {
  const [win, setWin] = useState(0);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const w = BACKTEST_WINDOWS[win];

  const run = async () => {
    setRunning(true);
    setError(null);
    setAnswer(null);
    try {
      const params = backtestParams(p.inputs, p.values, chartUtcOffsetHours(p.timezone));
      setAnswer(
        await invoke<Answer>('run_backtest', { symbol: p.dbSymbol, years: w.years, back: w.back, tfMin: 5, params }),
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const m = answer?.metrics;
  const curve = m ? equityCurve(answer?.equity ?? []) : null;
  return (
    <div className="bt">
      <div className="bt-bar">
        <select value={win} onChange={(e) => setWin(Number(e.target.value))} aria-label="Backtest window">
          {BACKTEST_WINDOWS.map((x, i) => (
            <option key={x.label} value={i}>
              {x.label}
            </option>
          ))}
        </select>
        <button type="button" className="bt-run" disabled={running} onClick={() => void run()}>
          {running ? 'Running backtest…' : `Run backtest · ${p.symbol}`}
        </button>
      </div>
      {error && <div className="bt-error">{error}</div>}
      {m ? (
        <>
          <div className="bt-cards">
            <div className="bt-card">
              <div className="bt-label">Total PnL</div>
              <div className={m.total_usd >= 0 ? 'bt-value up' : 'bt-value down'}>{moneyText(m.total_usd)}</div>
              <div className="bt-sub">{m.pnl_pct}%</div>
            </div>
            <div className="bt-card">
              <div className="bt-label">Max drawdown</div>
              <div className="bt-value down">{moneyText(m.dd_usd)}</div>
              <div className="bt-sub">{m.dd_pct}%</div>
            </div>
            <div className="bt-card">
              <div className="bt-label">Profitable trades</div>
              <div className="bt-value">{m.win_rate}% </div>
              <div className="bt-sub">
                {m.wins}/{m.trades}
              </div>
            </div>
            <div className="bt-card">
              <div className="bt-label">Profit factor</div>
              <div className={m.profit_factor >= 1 ? 'bt-value up' : 'bt-value down'}>{m.profit_factor}</div>
            </div>
          </div>
          {curve && (
            <svg
              className="bt-curve"
              viewBox={`0 0 ${CURVE_W} ${CURVE_H}`}
              preserveAspectRatio="none"
              role="img"
              aria-label="Equity curve"
            >
              <line
                x1="0"
                y1={curve.zeroY}
                x2={CURVE_W}
                y2={curve.zeroY}
                stroke="#3a4150"
                strokeWidth="1"
                strokeDasharray="4 4"
              />
              {curve.segments.map((s, i) => (
                <line
                  key={i}
                  x1={s.x1}
                  y1={s.y1}
                  x2={s.x2}
                  y2={s.y2}
                  stroke={s.up ? '#26a69a' : '#ef5350'}
                  strokeWidth="1.5"
                />
              ))}
            </svg>
          )}
          <div className="bt-stats">
            <span>
              Expected payoff <b>{moneyText(m.expectancy_usd)}</b>
            </span>
            <span>
              Sharpe <b>{m.sharpe}</b>
            </span>
            <span>
              Total <b>{m.total_r}R</b>
            </span>
            <span>
              Max consec losses <b>{m.max_consec_losses}</b>
            </span>
          </div>
          <div className="bt-note">
            {w.label} · equal-thirds scale-out · BE after TP1 · commission + slippage modeled · @ $100 risk / $25k
            capital
          </div>
        </>
      ) : (
        !running && (
          <div className="bt-empty">
            Pick a window and run a backtest to see the strategy&apos;s stats over history.
          </div>
        )
      )}
    </div>
  );
}
