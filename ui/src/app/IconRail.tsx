// The icon rail: eleven entries on the right, left or top edge.
import {
  Bell,
  Briefcase,
  Calendar,
  ChartPie,
  Globe,
  GraduationCap,
  List,
  Newspaper,
  NotebookPen,
  SlidersHorizontal,
  Table2,
  type LucideIcon,
} from 'lucide-react';
import { Fragment } from 'react';
import { RAIL, type RailId } from './rail';

const ICONS: Record<RailId, LucideIcon> = {
  watchlist: List,
  news: Newspaper,
  warroom: Globe,
  desk: Briefcase,
  positions: ChartPie,
  options: Table2,
  alerts: Bell,
  calendar: Calendar,
  notes: NotebookPen,
  learn: GraduationCap,
  settings: SlidersHorizontal,
};

export function IconRail({
  side,
  highlighted,
  onSelect,
}: {
  side: 'right' | 'left' | 'top';
  highlighted: RailId | null;
  onSelect: (id: RailId) => void;
}) {
  return (
    <nav className={`rail rail-${side}`} data-tour="rail" aria-label="Workspace">
      {RAIL.map((e) => {
        const Icon = ICONS[e.id];
        return (
          <Fragment key={e.id}>
            {e.spacerBefore && <div className="rail-spacer" />}
            <button
              type="button"
              className={highlighted === e.id ? 'rail-btn active' : 'rail-btn'}
              aria-label={e.label}
              aria-current={highlighted === e.id ? 'true' : undefined}
              title={e.label}
              data-rail={e.id}
              data-tour={e.id === 'learn' ? 'learn' : undefined}
              onClick={() => onSelect(e.id)}
            >
              <Icon size={20} strokeWidth={1.7} />
            </button>
          </Fragment>
        );
      })}
    </nav>
  );
}
