// Placeholder: the account bar. The real module replaces this file and keeps its default export
// and props.
import { Wallet } from 'lucide-react';

export interface AccountBarProps {
  broker: string;
  openAccounts: () => void;
  openBrokerPicker: () => void;
}

export default function AccountBar(props: AccountBarProps) {
  return (
    <div className="strip-ph account-strip">
      <Wallet size={14} strokeWidth={1.7} />
      <button type="button" className="link-btn" onClick={props.broker === 'paper' ? props.openAccounts : props.openBrokerPicker}>
        {props.broker === 'paper' ? 'Paper account' : props.broker}
      </button>
      <span className="muted">The account bar is not built yet.</span>
    </div>
  );
}
