// The chart's right-click menu, drawn like the drawing menu.
import './marks.css';
import type { ChartMenuApi } from './useChartMenu';

export function ChartMenuView({ api }: { api: ChartMenuApi }) {
  const m = api.menu;
  if (!m) return null;
  return (
    <div className="cv-menu" role="menu" style={{ left: m.x, top: m.y }} data-price={m.price}>
      {api.items.map((item) => [
        item.sepBefore ? <div key={`${item.label}-sep`} className="dt-menu-sep" role="separator" /> : null,
        item.run ? (
          <button key={item.label} type="button" role="menuitem" className="dt-menu-item" onClick={item.run}>
            {item.label}
          </button>
        ) : (
          <div key={item.label} className="cv-menu-note" role="status">
            {item.label}
          </div>
        ),
      ])}
    </div>
  );
}
