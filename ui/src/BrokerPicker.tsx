// Placeholder: the broker picker. The real module replaces this file and keeps its default export
// and props.
import { PlugZap } from 'lucide-react';
import { Placeholder } from './Placeholder';
import { Modal } from './Modal';

export interface BrokerPickerProps {
  onClose: () => void;
}

export default function BrokerPicker(props: BrokerPickerProps) {
  return (
    <Modal title="Choose a broker" onClose={props.onClose}>
      <Placeholder icon={PlugZap} title="Broker picker" note="The broker picker is not built yet; orders go to the paper broker." />
    </Modal>
  );
}
