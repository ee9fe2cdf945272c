// Placeholder: the in-app guide side tab. The real module replaces this file and keeps its default export
// and props.
import { GraduationCap } from 'lucide-react';
import { Placeholder, PanelFrame } from './Placeholder';

export interface LearnProps {
  startTour: () => void;
}

export default function Learn(_props: LearnProps) {
  return (
    <PanelFrame head="Learn"><Placeholder icon={GraduationCap} title="In-app guide" note="The in-app guide is not built yet." /></PanelFrame>
  );
}
