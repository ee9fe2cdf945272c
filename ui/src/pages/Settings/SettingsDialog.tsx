// The settings dialog: a tab column (Data, Chart, Trading, Display, About, Disclosures) and
// the chosen tab's controls, each writing one field of the settings object at once. Every
// opening starts on the Data tab with fresh state.
import { useId, useState, type ReactNode } from 'react';
import { useOpener } from '../../bridge/opener';
import { Modal } from '../../kit/Modal';
import { OpenProblem } from '../../kit/OpenProblem';
import { CHART_ZONES } from '../../chart/chartSettings';
import DataKeysTab, { useDataTabState } from '../../settings/DataKeysTab';
import { useSettings, type Settings } from '../../settings/store';
import '../../settings/settings.css';
import { PRIVACY_URL, TERMS_URL } from './links';
import { RelayKey, RelayStatusLine } from './RelayKey';
import { DISCLOSURES } from './disclosures';
import { commitRiskText } from './riskField';
import './settingsDialog.css';

export interface SettingsDialogProps {
  onClose: () => void;
}

export const TABS = ['Data', 'Chart', 'Trading', 'Display', 'About', 'Disclosures'] as const;
type Tab = (typeof TABS)[number];
type Update = (p: Partial<Settings>) => void;

function Group({ title }: { title: string }) {
  return <h3 className="set-group">{title}</h3>;
}

function Hint({ children }: { children: ReactNode }) {
  return <p className="set-hint">{children}</p>;
}

function Field({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="set-field">
      <div className="set-fieldhead">
        <label htmlFor={id}>{label}</label>
      </div>
      {children(id)}
    </div>
  );
}

function Select<T extends string | number | boolean>({
  label,
  value,
  options,
  onPick,
}: {
  label: string;
  value: unknown;
  options: ReadonlyArray<readonly [string, T]>;
  onPick: (v: T) => void;
}) {
  const at = options.findIndex(([, v]) => v === value);
  return (
    <Field label={label}>
      {(id) => (
        <select id={id} value={at < 0 ? '' : String(at)} onChange={(e) => onPick(options[Number(e.target.value)][1])}>
          {at < 0 && <option value="" disabled hidden />}
          {options.map(([shown], i) => (
            <option key={shown} value={String(i)}>
              {shown}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

function Color({ label, value, onPick }: { label: string; value: unknown; onPick: (v: string) => void }) {
  const id = useId();
  const v = typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : '#000000';
  return (
    <div className="set-color">
      <label htmlFor={id}>{label}</label>
      <input id={id} type="color" value={v} onChange={(e) => onPick(e.target.value)} />
    </div>
  );
}

function Check({ label, value, onPick }: { label: string; value: unknown; onPick: (v: boolean) => void }) {
  return (
    <label className="set-check">
      <input type="checkbox" checked={value === true} onChange={(e) => onPick(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

/** A risk limit: typing edits a draft; leaving the field stores a finite number ≥ 0, else reverts. */
function RiskField({
  label,
  value,
  placeholder,
  onCommit,
}: {
  label: string;
  value: number;
  placeholder: string;
  onCommit: (v: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          type="number"
          min={0}
          placeholder={placeholder}
          value={draft ?? (Number.isFinite(value) ? String(value) : '')}
          onFocus={() => setDraft(Number.isFinite(value) ? String(value) : '')}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={() => {
            const v = draft === null ? undefined : commitRiskText(draft);
            if (v !== undefined) onCommit(v);
            setDraft(null);
          }}
        />
      )}
    </Field>
  );
}

function ChartTab({ s, update }: { s: Settings; update: Update }) {
  const gradient = s.chartBgMode === 'gradient';
  return (
    <>
      <Group title="Background" />
      <Select
        label="Style"
        value={s.chartBgMode}
        options={
          [
            ['Solid', 'solid'],
            ['Gradient', 'gradient'],
          ] as const
        }
        onPick={(v) => update({ chartBgMode: v })}
      />
      <Color
        label={gradient ? 'Top color' : 'Color'}
        value={s.chartBgColor}
        onPick={(v) => update({ chartBgColor: v })}
      />
      {gradient && <Color label="Bottom color" value={s.chartBgColor2} onPick={(v) => update({ chartBgColor2: v })} />}
      <Group title="Candles" />
      <Color label="Up color" value={s.candleUpColor} onPick={(v) => update({ candleUpColor: v })} />
      <Color label="Down color" value={s.candleDownColor} onPick={(v) => update({ candleDownColor: v })} />
      <Hint>Applied to the candle body, border, and wick.</Hint>
      <Group title="Grid" />
      <Check label="Show grid lines" value={s.chartShowGrid} onPick={(v) => update({ chartShowGrid: v })} />
      <Color label="Grid color" value={s.gridColor} onPick={(v) => update({ gridColor: v })} />
      <Select
        label="Grid style"
        value={s.gridStyle}
        options={
          [
            ['Dashed', 'dashed'],
            ['Solid', 'solid'],
          ] as const
        }
        onPick={(v) => update({ gridStyle: v })}
      />
      <Group title="Crosshair" />
      <Check label="Show crosshair" value={s.chartShowCrosshair} onPick={(v) => update({ chartShowCrosshair: v })} />
      <Color label="Crosshair color" value={s.crosshairColor} onPick={(v) => update({ crosshairColor: v })} />
      <Group title="Axes" />
      <Color label="Text color" value={s.axisTextColor} onPick={(v) => update({ axisTextColor: v })} />
      <Select
        label="Text size"
        value={s.axisTextSize}
        options={[10, 11, 12, 13, 14].map((n) => [String(n), n] as const)}
        onPick={(v) => update({ axisTextSize: v })}
      />
      <Color label="Line color" value={s.axisLineColor} onPick={(v) => update({ axisLineColor: v })} />
      <Group title="Scale" />
      <Select
        label="Price scale"
        value={s.scaleMode}
        options={
          [
            ['Linear', 'normal'],
            ['Logarithmic', 'log'],
            ['Percentage', 'percentage'],
          ] as const
        }
        onPick={(v) => update({ scaleMode: v })}
      />
      <Group title="Timezone" />
      <Select
        label="Chart timezone"
        value={s.chartTimezone}
        options={CHART_ZONES.map((z) => [z.label, z.zone] as const)}
        onPick={(v) => update({ chartTimezone: v })}
      />
      <Select
        label="Time format"
        value={s.clock12h}
        options={
          [
            ['24-hour (military)', false],
            ['12-hour (AM/PM)', true],
          ] as const
        }
        onPick={(v) => update({ clock12h: v })}
      />
    </>
  );
}

function TradingTab({ s, update }: { s: Settings; update: Update }) {
  return (
    <>
      <Group title="Execution" />
      <Field label="Paper account · starting balance ($)">
        {(id) => (
          <input
            id={id}
            type="text"
            inputMode="decimal"
            placeholder="100000"
            value={s.paperBalance}
            onChange={(e) => update({ paperBalance: e.target.value })}
          />
        )}
      </Field>
      <Group title="Risk limits" />
      <Hint>
        Checked before an order leaves, on paper and live alike. An order that reduces an open position is always
        allowed through, so these can never trap you in a trade. Set any limit to 0 to switch it off.
      </Hint>
      <RiskField
        label="Max order size · futures (contracts)"
        placeholder="50"
        value={s.maxOrderQty}
        onCommit={(v) => update({ maxOrderQty: v })}
      />
      <RiskField
        label="Max position size · futures (contracts)"
        placeholder="100"
        value={s.maxPositionQty}
        onCommit={(v) => update({ maxPositionQty: v })}
      />
      <RiskField
        label="Max order value · crypto & stocks ($)"
        placeholder="25000"
        value={s.maxOrderUsd}
        onCommit={(v) => update({ maxOrderUsd: v })}
      />
      <RiskField
        label="Max position value · crypto & stocks ($)"
        placeholder="50000"
        value={s.maxPositionUsd}
        onCommit={(v) => update({ maxPositionUsd: v })}
      />
      <Hint>
        Crypto and stocks are measured in dollars because a unit count says nothing about size: 50 units is millions of
        dollars of bitcoin, pocket change of a cheap coin, and a routine stock order. Futures count contracts, which is
        how their size is quoted.
      </Hint>
      <RiskField
        label="Limit & stop orders · max distance from price (%)"
        placeholder="10"
        value={s.priceBandPct}
        onCommit={(v) => update({ priceBandPct: v })}
      />
      <Group title="Appearance" />
      <Check
        label="Buy/sell buttons on the chart"
        value={s.showTradeButtons}
        onPick={(v) => update({ showTradeButtons: v })}
      />
      <Check
        label="Orders & positions on the chart"
        value={s.showOrdersOnChart}
        onPick={(v) => update({ showOrdersOnChart: v })}
      />
      <Check label="Bid/ask lines" value={s.showBidAsk} onPick={(v) => update({ showBidAsk: v })} />
      <Group title="Paper trading" />
      <Check
        label="Keep crypto paper orders working while the app is closed"
        value={s.cloudPaper}
        onPick={(v) => update({ cloudPaper: v })}
      />
      <p className="set-note">
        Resting paper orders on Kraken perpetual futures are held on the paper relay server under your service key and
        fill when the price really crosses them, checked once a minute. The app picks those fills up when you open it
        again. Futures are not supported there.
      </p>
      <RelayKey />
      <RelayStatusLine />
      <Group title="Alerts" />
      <Check
        label="Play a sound when a price alert fires"
        value={s.alertSound}
        onPick={(v) => update({ alertSound: v })}
      />
      <Select
        label="Alert volume"
        value={s.alertVolume}
        options={
          [
            ['Quiet', 0.12],
            ['Normal', 0.22],
            ['Loud', 0.4],
          ] as const
        }
        onPick={(v) => update({ alertVolume: v })}
      />
      <Hint>A short chime plays alongside the on-screen toast and the desktop notification.</Hint>
    </>
  );
}

function DisplayTab({ s, update }: { s: Settings; update: Update }) {
  return (
    <>
      <Group title="Chart overlay" />
      <Check
        label="Live quote badge on the chart"
        value={s.showQuoteBadge}
        onPick={(v) => update({ showQuoteBadge: v })}
      />
      <Hint>
        A floating last-price and day-change readout from your connected broker, top-right of the chart. Off by default.
      </Hint>
      <Group title="Live data" />
      <Select
        label="Update rate"
        value={s.dataRate}
        options={
          [
            ['Fast (every frame)', 'fast'],
            ['Normal (200ms)', 'normal'],
            ['Slow (600ms)', 'slow'],
          ] as const
        }
        onPick={(v) => update({ dataRate: v })}
      />
      <Hint>
        How often live charts and quotes repaint. Slower cuts render load on busy boards; data still streams in real
        time.
      </Hint>
      <Check
        label="Recalculate indicators on every tick"
        value={s.calcOnTick}
        onPick={(v) => update({ calcOnTick: v })}
      />
      <Hint>
        Off: custom indicators recompute when a bar closes, which is fast. On: they update live on the forming bar,
        throttled to the update rate. Pick Normal or Slow for heavy indicators.
      </Hint>
      <Group title="Icon rail" />
      <Select
        label="Position"
        value={s.iconRailSide}
        options={
          [
            ['Right', 'right'],
            ['Left', 'left'],
            ['Top', 'top'],
          ] as const
        }
        onPick={(v) => update({ iconRailSide: v })}
      />
      <Hint>Where the panel rail (watchlist, news, alerts, and the rest) sits.</Hint>
    </>
  );
}

function AboutTab() {
  // Each answer shows under the link it belongs to.
  const logs = useOpener();
  const legal = useOpener();
  return (
    <>
      <Group title="Local AI" />
      <Hint>
        Local AI, the chat model and the Kronos chart forecast, now lives in the <b>Desk</b> view (sidebar). Turn it on,
        pick a model, and toggle the forecast there.
      </Hint>
      <Group title="Diagnostics" />
      <Hint>
        Something acting up? lodestone writes a log of errors & fallbacks (release builds included) you can review or
        send along.
      </Hint>
      <button type="button" className="set-link" onClick={logs.logs}>
        Open logs folder →
      </button>
      <OpenProblem text={logs.problem} onDismiss={logs.dismiss} />
      <Group title="Legal" />
      <p className="set-links">
        <button type="button" className="set-link" onClick={() => legal.open(TERMS_URL)}>
          Terms →
        </button>
        {' · '}
        <button type="button" className="set-link" onClick={() => legal.open(PRIVACY_URL)}>
          Privacy Policy →
        </button>
      </p>
      <OpenProblem text={legal.problem} onDismiss={legal.dismiss} />
    </>
  );
}

function DisclosuresTab() {
  return (
    <>
      <Group title="Risk disclosure" />
      {DISCLOSURES.map((p) => (
        <p key={p.slice(0, 24)} className="set-legal">
          {p}
        </p>
      ))}
    </>
  );
}

export default function SettingsDialog(props: SettingsDialogProps) {
  // Held here so every opening starts on Data with the Data tab's state afresh.
  const dataTab = useDataTabState();
  const [tab, setTab] = useState<Tab>('Data');
  const [s, update] = useSettings();
  return (
    <Modal title="Settings" onClose={props.onClose}>
      <div className="settings">
        <nav className="set-nav" aria-label="Settings sections">
          {TABS.map((t) => (
            <button
              key={t}
              type="button"
              className={t === tab ? 'set-navitem active' : 'set-navitem'}
              aria-current={t === tab ? 'page' : undefined}
              onClick={() => setTab(t)}
            >
              {t}
            </button>
          ))}
        </nav>
        <div className="set-body" key={tab}>
          {tab === 'Data' && <DataKeysTab state={dataTab} />}
          {tab === 'Chart' && <ChartTab s={s} update={update} />}
          {tab === 'Trading' && <TradingTab s={s} update={update} />}
          {tab === 'Display' && <DisplayTab s={s} update={update} />}
          {tab === 'About' && <AboutTab />}
          {tab === 'Disclosures' && <DisclosuresTab />}
        </div>
      </div>
    </Modal>
  );
}
