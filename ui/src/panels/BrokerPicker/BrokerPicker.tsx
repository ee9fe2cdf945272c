// The broker picker: search the broker list, pick paper directly, or open a broker's
// connect card. The search text and the shown card outlive the dialog (the shell keeps this
// module loaded), so reopening shows what was left.
import { useEffect, useState } from 'react';
import { searchBrokers, brokerInfo, type BrokerInfo } from '../../brokers/list';
import { useSettings } from '../../settings/store';
import { CardFrame, Monogram, type CardActions } from './CardFrame';
import { KEY_PAIR } from './connect';
import { KeyPairCard } from './KeyPairCard';
import RithmicConnectCard from '../../brokers/rithmic/ConnectCard';
import { SignInCard } from './SignInCard';
import './brokerPicker.css';

export interface BrokerPickerProps {
  onClose: () => void;
}

let keptQuery = '';
let keptCard: string | null = null;

/** The card shown for a broker, or undefined for one that is picked directly (paper). */
function cardFor(id: string, actions: CardActions) {
  if (id === 'alpaca' || id === 'kraken') return <KeyPairCard key={id} cfg={KEY_PAIR[id]} {...actions} />;
  if (id === 'paper') return undefined;
  if (id === 'rithmic') return <RithmicConnectCard key={id} {...actions} />;
  if (id === 'tastytrade' || id === 'coinbase') return <SignInCard key={id} provider={id} {...actions} />;
  return (
    <CardFrame
      broker={brokerInfo(id)}
      title={brokerInfo(id)?.note ?? id}
      subtitle={brokerInfo(id)?.kind ?? ''}
      checking={false}
      result={null}
      onBack={actions.onBack}
    >
      <p className="bp-note">This connection is not available in this build yet.</p>
    </CardFrame>
  );
}

export default function BrokerPicker({ onClose }: BrokerPickerProps) {
  const [, update] = useSettings();
  const [query, setQueryState] = useState(keptQuery);
  const [card, setCardState] = useState<string | null>(keptCard);
  const setQuery = (q: string) => setQueryState((keptQuery = q));
  const setCard = (c: string | null) => setCardState((keptCard = c));

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      if (keptCard) setCard(null);
      else onClose();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [onClose]);

  // A greyed-out broker says so when pressed, rather than doing nothing.
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const press = (b: BrokerInfo) => {
    if (b.status !== 'live') {
      setUnavailable(`${b.name} is not available yet: lodestone cannot connect to it in this version.`);
      return;
    }
    setUnavailable(null);
    if (b.id === 'paper') {
      update({ activeBroker: 'paper' });
      onClose();
      return;
    }
    setCard(b.id);
  };
  const list = searchBrokers(query);
  const shown = card ? cardFor(card, { onBack: () => setCard(null), onClose }) : undefined;
  return (
    <div className="bp-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className={shown ? 'bp-box narrow' : 'bp-box'} role="dialog" aria-label="Trade with your broker">
        <div className="bp-head">
          <h2>Trade with your broker</h2>
          <button type="button" className="bp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {shown ?? (
          <>
            <input
              className="bp-search"
              placeholder="Search brokers…"
              aria-label="Search brokers"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {unavailable && (
              <p className="bp-note bp-unavailable" role="status">
                {unavailable}
              </p>
            )}
            <div className="bp-grid">
              {list.length === 0 && <p className="bp-none">No brokers match your search.</p>}
              {list.map((b) => (
                <button
                  key={b.id}
                  type="button"
                  className={`bp-tile${b.status === 'live' ? '' : ' soon'}${b.featured ? ' featured' : ''}`}
                  title={b.status === 'live' ? b.name : `${b.name}: integration coming`}
                  aria-disabled={b.status !== 'live'}
                  data-broker={b.id}
                  onClick={() => press(b)}
                >
                  <Monogram broker={b} />
                  <span className="bp-name">{b.name}</span>
                  <span className="bp-sub">{b.status === 'live' ? b.note : b.kind}</span>
                </button>
              ))}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

/** For tests: forget what the picker kept between openings. */
export function resetPickerForTests(): void {
  keptQuery = '';
  keptCard = null;
}
