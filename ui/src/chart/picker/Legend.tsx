import { createPortal } from 'react-dom';
// The legend in the chart's top-left corner: one row per indicator with its colour, name
// and periods, the error badge and the row's buttons; the inline period field of a
// built-in; and the per-indicator settings dialog.
import { Code, Eye, EyeOff, FlaskConical, Settings, X } from 'lucide-react';
import { Fragment, useState, type ReactNode } from 'react';
import type { ScriptEditor } from '../editor/useScriptEditor';
import { isBuiltin, type IndicatorEntry } from '../indicators/entries';
import type { IndicatorOps } from '../indicators/useIndicators';
import type { ScriptInput } from '../scripts/types';
import { periodsEditable, periodsOf } from './items';

export const PERIODS_TIP = 'Comma-separated periods; blank resets to defaults';

export function legendColor(e: IndicatorEntry, colors: Record<string, string>): string {
  if (isBuiltin(e)) return e.builtin.color ?? '#6b7280';
  return colors[e.id] ?? '#6b7280';
}

export function legendName(e: IndicatorEntry): string {
  const p = isBuiltin(e) ? e.builtin.params : undefined;
  return p && p.length > 0 ? `${e.name} ${p.join(',')}` : e.name;
}

export interface LegendProps {
  ind: IndicatorOps;
  editor: ScriptEditor;
  errors: Record<string, string | null>;
  colors: Record<string, string>;
  settingsFor: string | null;
  setSettingsFor(id: string | null): void;
  openPicker(): void;
  /** Rows above the indicators' (the forecast's). */
  lead?: ReactNode;
}

export function Legend(p: LegendProps) {
  const { ind, editor } = p;
  const [periodsFor, setPeriodsFor] = useState<string | null>(null);
  if (ind.entries.length === 0 && !p.lead) return null;
  return (
    // Order widgets keep clear of the rows: a widget over a row would hide its name.
    <div className="lg" data-legend data-keepout>
      {p.lead}
      {ind.entries.map((e) => {
        const builtin = isBuiltin(e);
        const editable = builtin && periodsEditable(e.builtin.native);
        const err = p.errors[e.id];
        return (
          <div key={e.id} className={e.visible ? 'lg-row' : 'lg-row off'} data-entry={e.name}>
            <span className="lg-dot" style={{ background: legendColor(e, p.colors) }} />
            {periodsFor === e.id && builtin ? (
              <PeriodField
                entry={e}
                onDone={(text) => {
                  if (text !== null) ind.setPeriods(e.id, periodsOf(text));
                  setPeriodsFor(null);
                }}
              />
            ) : (
              <button
                type="button"
                className="lg-name"
                title={!builtin ? 'Edit' : editable ? 'Edit periods' : 'Built-in'}
                onClick={() => {
                  if (!builtin) editor.open(e.id);
                  else if (editable) setPeriodsFor(e.id);
                  else p.openPicker();
                }}
              >
                {legendName(e)}
              </button>
            )}
            {err && (
              <span className="lg-bang" title={err}>
                !
              </span>
            )}
            <button
              type="button"
              className="lg-btn"
              title="Settings"
              aria-label="Indicator settings"
              onClick={() => {
                setPeriodsFor(null);
                p.setSettingsFor(p.settingsFor === e.id ? null : e.id);
              }}
            >
              <Settings size={12} aria-hidden="true" />
            </button>
            {!builtin && (
              <>
                <button
                  type="button"
                  className="lg-btn"
                  title="Code"
                  aria-label="Edit indicator code"
                  onClick={() => {
                    editor.open(e.id);
                    editor.setTab('code');
                  }}
                >
                  <Code size={12} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="lg-btn"
                  title="Backtest"
                  aria-label="Backtest indicator"
                  onClick={() => {
                    editor.open(e.id);
                    editor.setTab('backtest');
                  }}
                >
                  <FlaskConical size={12} aria-hidden="true" />
                </button>
              </>
            )}
            <button
              type="button"
              className="lg-btn"
              title={e.visible ? 'Hide' : 'Show'}
              aria-label={e.visible ? 'Hide' : 'Show'}
              onClick={() => ind.toggleVisible(e.id)}
            >
              {e.visible ? <Eye size={12} aria-hidden="true" /> : <EyeOff size={12} aria-hidden="true" />}
            </button>
            <button
              type="button"
              className="lg-btn"
              title="Remove"
              aria-label="Remove"
              onClick={() => ind.remove(e.id)}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

/** The inline period field: Enter or leaving commits, Escape closes without change. */
function PeriodField(p: {
  entry: IndicatorEntry & { builtin: { params?: number[] } };
  onDone(text: string | null): void;
}) {
  const [text, setText] = useState((p.entry.builtin.params ?? []).join(','));
  let done = false;
  const finish = (t: string | null) => {
    if (done) return;
    done = true;
    p.onDone(t);
  };
  return (
    <input
      className="lg-periods"
      aria-label="Indicator periods"
      placeholder="periods, e.g. 10,20,50"
      title={PERIODS_TIP}
      value={text}
      autoFocus
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(text)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(text);
        else if (e.key === 'Escape') finish(null);
      }}
    />
  );
}

export interface SettingsProps {
  ind: IndicatorOps;
  entry: IndicatorEntry | null;
  inputs: ScriptInput[];
  onClose(): void;
}

/** The per-indicator settings dialog; empty once its entry is gone. */
export function IndicatorSettings(p: SettingsProps) {
  const e = p.entry;
  const [epoch, setEpoch] = useState(0);
  // Over the whole window: the side panes hold stacking contexts of their own.
  return createPortal(
    <div className="is-backdrop" onMouseDown={(ev) => ev.target === ev.currentTarget && p.onClose()}>
      <div className="is" role="dialog" aria-modal="true" aria-label="Indicator settings">
        <div className="is-head">
          <span className="is-title">{e?.name ?? ''}</span>
          {e && <span className="is-kind">{isBuiltin(e) ? 'built-in' : 'script'}</span>}
          <span className="ip-fill" />
          <button type="button" className="is-x" aria-label="Close" onClick={p.onClose}>
            ×
          </button>
        </div>
        {e && isBuiltin(e) && <BuiltinSettings ind={p.ind} entry={e} />}
        {e && !isBuiltin(e) && (
          <Fragment key={epoch}>
            <ScriptSettings ind={p.ind} entry={e} inputs={p.inputs} />
            {p.inputs.length > 0 && (
              <div className="is-foot">
                <button
                  type="button"
                  onClick={() => {
                    p.ind.resetInputs(e.id);
                    setEpoch((n) => n + 1);
                  }}
                >
                  Reset to defaults
                </button>
              </div>
            )}
          </Fragment>
        )}
      </div>
    </div>,
    document.body,
  );
}

function BuiltinSettings(p: {
  ind: IndicatorOps;
  entry: IndicatorEntry & { builtin: NonNullable<IndicatorEntry['builtin']> };
}) {
  const { ind, entry } = p;
  const b = entry.builtin;
  const [periods, setPeriods] = useState((b.params ?? []).join(','));
  const commit = () => ind.setPeriods(entry.id, periodsOf(periods));
  return (
    <>
      <div className="is-body">
        {periodsEditable(b.native) && (
          <label className="is-row">
            <span>Period(s)</span>
            <input
              type="text"
              value={periods}
              placeholder="e.g. 10,20,50"
              title={PERIODS_TIP}
              onChange={(ev) => setPeriods(ev.target.value)}
              onBlur={commit}
              onKeyDown={(ev) => ev.key === 'Enter' && commit()}
            />
          </label>
        )}
        <label className="is-row">
          <span>Color</span>
          <input type="color" value={b.color ?? '#42a5f5'} onChange={(ev) => ind.setColor(entry.id, ev.target.value)} />
        </label>
        <label className="is-row">
          <span>Line width</span>
          <select
            value={String(b.lineWidth ?? 1)}
            onChange={(ev) => ind.setLineWidth(entry.id, Number(ev.target.value))}
          >
            {[1, 2, 3, 4].map((w) => (
              <option key={w} value={w}>
                {w}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="is-foot">
        <button
          type="button"
          onClick={() => {
            ind.setColor(entry.id, undefined);
            ind.setLineWidth(entry.id, undefined);
          }}
        >
          Reset style
        </button>
      </div>
    </>
  );
}

function ScriptSettings(p: { ind: IndicatorOps; entry: IndicatorEntry; inputs: ScriptInput[] }) {
  const { ind, entry, inputs } = p;
  if (inputs.length === 0) {
    return (
      <div className="is-body">
        <div className="is-note">
          This script declares no inputs. Add input(name, default) calls to expose settings, or edit the source.
        </div>
      </div>
    );
  }
  const groups: Array<{ name: string | undefined; list: ScriptInput[] }> = [];
  for (const i of inputs) {
    const g = groups.find((x) => x.name === i.group);
    if (g) g.list.push(i);
    else groups.push({ name: i.group, list: [i] });
  }
  const stored = entry.inputs ?? {};
  const valueOf = (i: ScriptInput) => (i.name in stored ? stored[i.name] : i.default);
  return (
    <div className="is-body">
      {groups.map((g) => (
        <Fragment key={g.name ?? ''}>
          {g.name && <div className="is-group">{g.name}</div>}
          {g.list.map((i) => (
            <label key={i.name} className="is-row">
              <span>{i.name}</span>
              <InputField input={i} value={valueOf(i)} set={(v) => ind.setInput(entry.id, i.name, v)} />
            </label>
          ))}
        </Fragment>
      ))}
    </div>
  );
}

function InputField(p: { input: ScriptInput; value: unknown; set(v: unknown): void }) {
  const { input } = p;
  const [text, setText] = useState(p.value === undefined || p.value === null ? '' : String(p.value));
  if (input.type === 'boolean') {
    return <input type="checkbox" checked={p.value === true} onChange={(ev) => p.set(ev.target.checked)} />;
  }
  if (input.options && input.options.length > 0) {
    return (
      <select value={String(p.value)} onChange={(ev) => p.set(ev.target.value)}>
        {input.options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    );
  }
  const commit = () => {
    if (input.type === 'number') {
      const n = Number(text);
      if (text.trim() !== '' && Number.isFinite(n)) p.set(n);
    } else p.set(text);
  };
  return (
    <input
      type={input.type === 'number' ? 'number' : 'text'}
      min={input.min}
      max={input.max}
      step={input.step}
      value={text}
      onChange={(ev) => setText(ev.target.value)}
      onBlur={commit}
      onKeyDown={(ev) => ev.key === 'Enter' && commit()}
    />
  );
}
