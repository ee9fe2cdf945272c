// Placeholder: the guided tour. The real module replaces this file and keeps its default export
// and props.
import { Compass } from 'lucide-react';
import { Placeholder } from './Placeholder';
import { Modal } from './Modal';

export interface GuidedTourProps {
  onClose: () => void;
}

export default function GuidedTour(props: GuidedTourProps) {
  return (
    <Modal title="Guided tour" onClose={props.onClose}>
      <Placeholder icon={Compass} title="Guided tour" note="The guided tour is not built yet." />
    </Modal>
  );
}
