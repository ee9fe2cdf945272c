// Placeholder: the layouts menu. The real module replaces this file and keeps its default export
// and props.
import { LayoutTemplate } from 'lucide-react';

export type LayoutsMenuProps = Record<string, never>;

export default function LayoutsMenu(_props: LayoutsMenuProps) {
  return (
    <button type="button" className="tb-btn" title="Layouts (not built yet)" disabled>
      <LayoutTemplate size={16} strokeWidth={1.7} />
    </button>
  );
}
