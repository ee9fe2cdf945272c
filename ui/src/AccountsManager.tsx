// Placeholder: the paper accounts manager. The real module replaces this file and keeps its default export
// and props.
import { Wallet } from 'lucide-react';
import { Placeholder } from './Placeholder';
import { Modal } from './Modal';

export interface AccountsManagerProps {
  onClose: () => void;
}

export default function AccountsManager(props: AccountsManagerProps) {
  return (
    <Modal title="Paper accounts" onClose={props.onClose}>
      <Placeholder icon={Wallet} title="Accounts manager" note="The accounts manager is not built yet." />
    </Modal>
  );
}
