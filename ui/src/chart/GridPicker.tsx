// Placeholder: the grid arrangement picker. The real module replaces this file and keeps its default export
// and props.
import { LayoutGrid } from 'lucide-react';

export type GridPickerProps = Record<string, never>;

export default function GridPicker(_props: GridPickerProps) {
  return (
    <button type="button" className="tb-btn" title="Chart grid (not built yet)" disabled>
      <LayoutGrid size={16} strokeWidth={1.7} />
    </button>
  );
}
