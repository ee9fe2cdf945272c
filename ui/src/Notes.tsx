// Placeholder: the notes side tab. The real module replaces this file and keeps its default export
// and props.
import { NotebookPen } from 'lucide-react';
import { Placeholder, PanelFrame } from './Placeholder';

export type NotesProps = Record<string, never>;

export default function Notes(_props: NotesProps) {
  return (
    <PanelFrame head="Notes"><Placeholder icon={NotebookPen} title="Notes" note="Notes are not built yet." /></PanelFrame>
  );
}
