// Placeholder: the settings dialog. The real module replaces this file and keeps its default export
// and props.
import { SlidersHorizontal } from 'lucide-react';
import { Placeholder } from './Placeholder';
import { Modal } from './Modal';

export interface SettingsDialogProps {
  onClose: () => void;
}

export default function SettingsDialog(props: SettingsDialogProps) {
  return (
    <Modal title="Settings" onClose={props.onClose}>
      <Placeholder icon={SlidersHorizontal} title="Settings" note="The settings dialog is not built yet." />
    </Modal>
  );
}
