// The licensor's attribution badge at the window's bottom right, shown while Rithmic is the
// active broker and its login is stored (asked again each time Rithmic becomes active).
import { useEffect, useState } from 'react';
import { insideShell } from '../../bridge/bridge';
import { useSettings } from '../../settings/store';
import { NOTICE_LINES, OMNE_IMAGE, PLATFORM_IMAGE } from './attribution';
import { rithmicConnected } from './tracker';
import './rithmic.css';

export default function RithmicAttribution() {
  const [settings] = useSettings();
  const active = settings.activeBroker === 'rithmic';
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    setConnected(false);
    if (!active || !insideShell()) return;
    let live = true;
    void rithmicConnected().then((ok) => live && setConnected(ok));
    return () => {
      live = false;
    };
  }, [active]);

  if (!active || !connected) return null;
  return (
    <div className="rithmic-attrib" title={NOTICE_LINES.join('\n')}>
      <img src={PLATFORM_IMAGE.src} alt={PLATFORM_IMAGE.alt} height={15} />
      <img src={OMNE_IMAGE.src} alt={OMNE_IMAGE.alt} height={10} />
    </div>
  );
}
