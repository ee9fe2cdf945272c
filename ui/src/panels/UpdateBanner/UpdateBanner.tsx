// The banner that offers a newer release: floats at the top centre of the main window once
// the shell's updater has found one. Dismissing hides it until the next start only.
import { useEffect, useState } from 'react';
import { checkOnce, installUpdate, type UpdateOffer } from './update';
import './UpdateBanner.css';

export default function UpdateBanner() {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [installing, setInstalling] = useState(false);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let live = true;
    void checkOnce().then((o) => {
      if (live) setOffer(o);
    });
    return () => {
      live = false;
    };
  }, []);

  if (!offer || dismissed) return null;

  const install = () => {
    setInstalling(true);
    void installUpdate().then((ok) => {
      if (!ok) setInstalling(false);
    });
  };

  return (
    <div className="update-banner" role="status">
      <span className="update-text">lodestone {offer.version} is available.</span>
      <button type="button" className="btn-primary update-install" disabled={installing} onClick={install}>
        {installing ? 'Installing…' : 'Install & restart'}
      </button>
      <button
        type="button"
        className="update-dismiss"
        aria-label="Dismiss update"
        title="Dismiss update"
        onClick={() => setDismissed(true)}
      >
        ×
      </button>
    </div>
  );
}
