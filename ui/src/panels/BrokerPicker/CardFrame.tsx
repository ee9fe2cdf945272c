// The frame every connect card fills: back link, logo or monogram, title and subtitle, the
// saved-connection check and the result line (green for success, red for failure).
import type { ReactNode } from 'react';
import type { BrokerInfo } from '../../brokers/list';

export interface CardActions {
  onBack: () => void;
  onClose: () => void;
}
export interface ResultLine {
  ok: boolean;
  text: string;
}

export function Monogram({ broker }: { broker?: BrokerInfo }) {
  if (!broker) return null;
  return (
    <span className="bp-mono" style={{ background: broker.color }}>
      {broker.mono}
    </span>
  );
}

export function CardFrame(p: {
  broker?: BrokerInfo;
  title: string;
  subtitle: string;
  checking: boolean;
  result: ResultLine | null;
  onBack: () => void;
  children?: ReactNode;
}) {
  return (
    <div className="bp-card">
      <button type="button" className="bp-back" onClick={p.onBack}>
        ← All brokers
      </button>
      <div className="bp-card-head">
        <Monogram broker={p.broker} />
        <div>
          <div className="bp-card-title">{p.title}</div>
          <div className="bp-card-sub">{p.subtitle}</div>
        </div>
      </div>
      {p.checking && <p className="bp-checking">Checking your saved connection…</p>}
      {p.children}
      {p.result && <p className={p.result.ok ? 'bp-result ok' : 'bp-result fail'}>{p.result.text}</p>}
    </div>
  );
}
