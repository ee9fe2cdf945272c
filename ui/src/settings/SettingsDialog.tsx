// Placeholder: the settings dialog. The real module replaces this file and keeps its default export
// and props. Only the Data tab is built so far.
import { Modal } from '../kit/Modal';
import DataKeysTab, { useDataTabState } from './DataKeysTab';
import './settings.css';

export interface SettingsDialogProps {
  onClose: () => void;
}

export default function SettingsDialog(props: SettingsDialogProps) {
  // Held here so the tab's presence flags and status texts start afresh at each opening.
  const dataTab = useDataTabState();
  return (
    <Modal title="Settings" onClose={props.onClose}>
      <div className="settings">
        <h2 className="set-navitem active">Data</h2>
        <div className="set-body">
          <DataKeysTab state={dataTab} />
        </div>
      </div>
    </Modal>
  );
}
