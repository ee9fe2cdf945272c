// Placeholder: the indicator-script editor window. The real module replaces this file and
// keeps its default export.
import { Code2 } from 'lucide-react';
import { Placeholder } from './Placeholder';

export default function DetachedEditor() {
  return (
    <div className="detached" data-view="editor">
      <div className="detached-bar">Indicator editor</div>
      <Placeholder icon={Code2} title="Indicator editor" note="The script editor is not built yet." />
    </div>
  );
}
