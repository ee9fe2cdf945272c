// The drawing tool column on the chart's left edge and the drawing menu. The column's
// buttons open their sections; an item starts its tool; "Clear all drawings" sits at the
// bottom.
import {
  ArrowRightFromLine,
  ArrowUpRight,
  ChartNoAxesGantt,
  Circle,
  Columns2,
  DiamondPercent,
  GitFork,
  Minus,
  MousePointer2,
  MoveRight,
  MoveUpRight,
  MoveVertical,
  PenLine,
  Percent,
  Ruler,
  SeparatorVertical,
  Shapes,
  Slash,
  Square,
  Tag,
  Trash,
  TrendingDown,
  TrendingUp,
  type LucideIcon,
} from 'lucide-react';
import type { Drawing } from './useDrawing';
import { shortcutHint, TOOL_GROUPS } from './tools';
import './drawing.css';

const ICONS: Record<string, LucideIcon> = {
  lines: PenLine,
  shapes: Shapes,
  ruler: Ruler,
  segment: Slash,
  ray: MoveUpRight,
  extended: ArrowUpRight,
  horizontal: Minus,
  horizontalRay: MoveRight,
  vertical: SeparatorVertical,
  price: Tag,
  channel: Columns2,
  pitchfork: GitFork,
  fib: Percent,
  fibExt: DiamondPercent,
  arrow: ArrowRightFromLine,
  rect: Square,
  circle: Circle,
  long: TrendingUp,
  short: TrendingDown,
  range: MoveVertical,
  measure: ChartNoAxesGantt,
};

const Icon = ({ name, size = 16 }: { name: string; size?: number }) => {
  const C = ICONS[name] ?? PenLine;
  return <C size={size} strokeWidth={1.75} aria-hidden />;
};

export function DrawingTools({ drawing }: { drawing: Drawing }) {
  return (
    <div
      className="dt-col"
      role="toolbar"
      aria-label="Drawing tools"
      aria-orientation="vertical"
      data-holds-menu={drawing.openGroup ? '' : undefined}
    >
      <button
        type="button"
        className={drawing.active ? 'dt-btn' : 'dt-btn on'}
        title="Cursor"
        aria-label="Cursor"
        onClick={drawing.cursor}
      >
        <MousePointer2 size={16} strokeWidth={1.75} aria-hidden />
      </button>
      {TOOL_GROUPS.map((g) => (
        <div key={g.id} className="dt-group">
          <button
            type="button"
            className={drawing.openGroup === g.id ? 'dt-btn open' : 'dt-btn'}
            title={g.tooltip}
            aria-label={g.tooltip}
            aria-haspopup="menu"
            aria-expanded={drawing.openGroup === g.id}
            onClick={() => drawing.setOpenGroup(drawing.openGroup === g.id ? null : g.id)}
          >
            <Icon name={g.icon} />
          </button>
          {drawing.openGroup === g.id && (
            <div className="dt-pop" role="menu" aria-label={g.tooltip}>
              {g.sections.map((s) => (
                <div key={s.title} className="dt-sec">
                  <div className="dt-sec-title">{s.title}</div>
                  {s.entries.map((e) => (
                    <button
                      type="button"
                      role="menuitem"
                      key={e.label}
                      className="dt-item"
                      onClick={() => drawing.start(e)}
                    >
                      <Icon name={e.icon} size={15} />
                      <span className="dt-label">{e.label}</span>
                      {e.key && <span className="dt-key">{shortcutHint(e)}</span>}
                    </button>
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
      ))}
      <div className="dt-gap" />
      <button
        type="button"
        className="dt-btn"
        title="Clear all drawings"
        aria-label="Clear all drawings"
        onClick={drawing.clearAll}
      >
        <Trash size={16} strokeWidth={1.75} aria-hidden />
      </button>
    </div>
  );
}

export function DrawingMenuView({ drawing }: { drawing: Drawing }) {
  const m = drawing.menu;
  if (!m) return null;
  return (
    <div className="dt-menu" role="menu" style={{ left: m.x, top: m.y }}>
      <button type="button" role="menuitem" className="dt-menu-item" onClick={drawing.toggleLock}>
        {m.locked ? 'Unlock' : 'Lock'}
      </button>
      <div className="dt-menu-sep" role="separator" />
      <button type="button" role="menuitem" className="dt-menu-item" onClick={drawing.remove}>
        Remove
      </button>
    </div>
  );
}
