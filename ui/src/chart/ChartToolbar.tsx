// The chart view's toolbar: pinned interval buttons with the interval menu (custom
// intervals, pins), the chart-type menu, the forecast switch and the chart settings menu.
// The view owns the state; this draws it and reports choices. Menus carry the class
// `ctb-dd` so a press anywhere else closes them.
import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import {
  CHART_TYPES,
  chartTypeLabel,
  type ChartRecord,
  type ChartTypeId,
  type IndicatorTipRule,
} from './chartSettings';
import {
  CUSTOM_PLACEHOLDER,
  DISABLED_INTERVAL_TITLE,
  allIntervalsText,
  intervalList,
  intervalSections,
  parseInterval,
  pinnedEntries,
  type TimeframeState,
} from './timeframes';

export type ToolbarMenu = 'tf' | 'type' | 'settings' | 'replay' | 'snapshot' | 'compare' | null;

export interface ChartToolbarProps {
  tf: TimeframeState;
  onTimeframe: (m: number) => void;
  onTogglePin: (id: string) => void;
  onTypedInterval: (text: string) => boolean;
  onRemoveCustom: (m: number) => void;
  chartType: ChartTypeId;
  onChartType: (id: ChartTypeId) => void;
  forecastOn: boolean;
  /** A forecast request is in flight. */
  forecasting?: boolean;
  onForecastToggle: (on: boolean) => void;
  scaleMode: string;
  showGrid: boolean;
  showCrosshair: boolean;
  record: ChartRecord;
  onScaleMode: (mode: string) => void;
  onGrid: (on: boolean) => void;
  onCrosshair: (on: boolean) => void;
  onRecord: (patch: Partial<ChartRecord>) => void;
  menu: ToolbarMenu;
  setMenu: (m: ToolbarMenu) => void;
  /** The code editor's button, where the view offers one. */
  code?: { active: boolean; disabled: boolean; title: string; click(): void };
  /** Buttons placed before the settings menu (snapshot, replay, detach). */
  extra?: ReactNode;
  /** What leads the toolbar on the left (the compare chips). */
  lead?: ReactNode;
  /** The footprint switch at the end of the chart-type menu. */
  footprint?: { on: boolean; set(on: boolean): void };
  /** The "Indicators" button, where the view offers the picker. */
  indicators?: { active: boolean; click(): void };
}

const check = (on: boolean) => <span className="ctb-check">{on ? '✓' : ''}</span>;

export function ChartToolbar(p: ChartToolbarProps) {
  const [typed, setTyped] = useState('');
  // A narrow toolbar shows only the pins that fit whole (the rest wrap out of sight, and every
  // interval stays in the menu beside them); the chosen one is kept in view, first if need be.
  const pinsRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const pins = pinsRef.current;
    if (!pins) return;
    const keepChosen = () => {
      const on = pins.querySelector<HTMLElement>('.ctb-btn.on');
      pins.querySelector<HTMLElement>('.ctb-btn.ctb-lead')?.classList.remove('ctb-lead');
      if (on && on.offsetTop > pins.clientTop + 1) on.classList.add('ctb-lead');
    };
    keepChosen();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(keepChosen);
    ro.observe(pins);
    return () => ro.disconnect();
  }, [p.tf.tf, p.tf.favs, p.tf.custom]);
  const pinned = pinnedEntries(p.tf);
  const toggle = (m: Exclude<ToolbarMenu, null>) => p.setMenu(p.menu === m ? null : m);
  const typedOk = parseInterval(typed) !== null;
  const applyTyped = () => {
    if (p.onTypedInterval(typed)) {
      setTyped('');
      p.setMenu(null);
    }
  };
  const scale: Array<[string, string]> = [
    ['normal', 'Regular'],
    ['percentage', 'Percent'],
    ['log', 'Logarithmic'],
  ];
  const tips: Array<[IndicatorTipRule, string]> = [
    ['always', 'Always shown'],
    ['hover', 'On hover'],
    ['off', 'Hidden'],
  ];

  return (
    <div className="ctb" role="toolbar" aria-label="Chart toolbar" data-holds-menu={p.menu ? '' : undefined}>
      {p.lead}
      <div className="ctb-group">
        {/* Pins give way first when the toolbar is narrow: they scroll, and every interval
            stays in the menu beside them, so no control is ever hidden under another. */}
        <div className="ctb-pins" ref={pinsRef}>
          {pinned.map((e) => (
            <button
              type="button"
              key={e.id}
              className={e.m === p.tf.tf ? 'ctb-btn on' : 'ctb-btn'}
              aria-pressed={e.m === p.tf.tf}
              onClick={() => e.m !== undefined && p.onTimeframe(e.m)}
            >
              {e.label}
            </button>
          ))}
        </div>
        <div className="ctb-dd">
          <button
            type="button"
            className={p.menu === 'tf' ? 'ctb-btn on' : 'ctb-btn'}
            title="All intervals"
            onClick={() => toggle('tf')}
          >
            {allIntervalsText(p.tf)}
          </button>
          {p.menu === 'tf' && (
            <div className="ctb-menu ctb-tf-menu" role="menu">
              <div className="ctb-custom">
                <input
                  aria-label="Custom interval"
                  placeholder={CUSTOM_PLACEHOLDER}
                  value={typed}
                  spellCheck={false}
                  onChange={(e) => setTyped(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && typedOk) applyTyped();
                  }}
                />
                <button type="button" className="ctb-set" disabled={!typedOk} onClick={applyTyped}>
                  Set
                </button>
              </div>
              {intervalSections(intervalList(p.tf.custom)).map((sec) => (
                <Fragment key={sec.category}>
                  <div className="ctb-head">{sec.category}</div>
                  {sec.entries.map((e) => {
                    const pinnedNow = p.tf.favs.includes(e.id);
                    const lit = e.m !== undefined && e.m === p.tf.tf;
                    return (
                      <div key={e.id} className={lit ? 'ctb-row on' : 'ctb-row'}>
                        <button
                          type="button"
                          className="ctb-row-main"
                          disabled={!e.enabled}
                          title={e.enabled ? undefined : DISABLED_INTERVAL_TITLE}
                          onClick={() => {
                            if (e.m === undefined) return;
                            p.onTimeframe(e.m);
                            p.setMenu(null);
                          }}
                        >
                          {e.full}
                        </button>
                        {e.enabled ? (
                          <button
                            type="button"
                            className={pinnedNow ? 'ctb-star on' : 'ctb-star'}
                            title={pinnedNow ? 'Unpin from toolbar' : 'Pin to toolbar'}
                            onClick={() => p.onTogglePin(e.id)}
                          >
                            ★
                          </button>
                        ) : (
                          <span className="ctb-soon">soon</span>
                        )}
                        {e.category === 'Custom' && e.m !== undefined && (
                          <button
                            type="button"
                            className="ctb-x"
                            title="Remove custom interval"
                            onClick={() => p.onRemoveCustom(e.m as number)}
                          >
                            ×
                          </button>
                        )}
                      </div>
                    );
                  })}
                </Fragment>
              ))}
            </div>
          )}
        </div>
      </div>
      <span className="ctb-sep" />
      <div className="ctb-dd">
        <button
          type="button"
          data-tour="candles"
          className={p.menu === 'type' ? 'ctb-btn on' : 'ctb-btn'}
          onClick={() => toggle('type')}
        >
          {p.footprint?.on ? 'Footprint' : chartTypeLabel(p.chartType)} ▾
        </button>
        {p.menu === 'type' && (
          <div className="ctb-menu" role="menu">
            {CHART_TYPES.map((t) => (
              <button
                type="button"
                key={t.id}
                className={t.id === p.chartType && !p.footprint?.on ? 'ctb-item on' : 'ctb-item'}
                onClick={() => {
                  p.footprint?.set(false);
                  p.onChartType(t.id);
                  p.setMenu(null);
                }}
              >
                {t.label}
              </button>
            ))}
            {p.footprint && (
              <button
                type="button"
                className={p.footprint.on ? 'ctb-item on' : 'ctb-item'}
                onClick={() => {
                  p.footprint?.set(true);
                  p.setMenu(null);
                }}
              >
                Footprint
              </button>
            )}
          </div>
        )}
      </div>
      {p.indicators && (
        <button
          type="button"
          data-tour="indicators"
          className={p.indicators.active ? 'ctb-btn on' : 'ctb-btn'}
          title="Indicators"
          onClick={p.indicators.click}
        >
          Indicators
        </button>
      )}
      <span className="ctb-gap" />
      {p.code && (
        <button
          type="button"
          className={p.code.active ? 'ctb-btn on' : 'ctb-btn'}
          title={p.code.title}
          disabled={p.code.disabled}
          data-code-button
          onClick={p.code.click}
        >
          {'</>'}
        </button>
      )}
      <button
        type="button"
        className={p.forecastOn ? 'ctb-btn on' : 'ctb-btn'}
        title="Kronos forecast. Projects future candles."
        onClick={() => p.onForecastToggle(!p.forecastOn)}
      >
        {p.forecasting ? 'Forecasting…' : 'Forecast'}
      </button>
      {p.extra}
      <span className="ctb-sep" />
      <div className="ctb-dd">
        <button
          type="button"
          className={p.menu === 'settings' ? 'ctb-btn on' : 'ctb-btn'}
          title="Chart settings"
          aria-label="Chart settings"
          onClick={() => toggle('settings')}
        >
          ⚙
        </button>
        {p.menu === 'settings' && (
          <div className="ctb-menu ctb-menu-right" role="menu">
            <div className="ctb-head">Price scale</div>
            {scale.map(([mode, label]) => (
              <button type="button" key={mode} className="ctb-item" onClick={() => p.onScaleMode(mode)}>
                {check(p.scaleMode === mode)}
                {label}
              </button>
            ))}
            <button type="button" className="ctb-item" onClick={() => p.onRecord({ invert: !p.record.invert })}>
              {check(p.record.invert)}Invert scale
            </button>
            <div className="ctb-line" />
            <button type="button" className="ctb-item" onClick={() => p.onGrid(!p.showGrid)}>
              {check(p.showGrid)}Grid
            </button>
            <button type="button" className="ctb-item" onClick={() => p.onCrosshair(!p.showCrosshair)}>
              {check(p.showCrosshair)}Crosshair
            </button>
            <button type="button" className="ctb-item" onClick={() => p.onRecord({ lastPrice: !p.record.lastPrice })}>
              {check(p.record.lastPrice)}Last price line
            </button>
            <div className="ctb-line" />
            <div className="ctb-head">Indicator labels</div>
            {tips.map(([rule, label]) => (
              <button type="button" key={rule} className="ctb-item" onClick={() => p.onRecord({ indTip: rule })}>
                {check(p.record.indTip === rule)}
                {label}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
