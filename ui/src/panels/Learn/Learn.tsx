// The in-app guide: plain-words explanations of every surface, one topic open at a time.
// Which topic is open is not kept: the guide always opens on the first one.
import { useState } from 'react';
import { Art } from './Illustrations';
import { CLOSING, FIRST_TOPIC, GROUPS, type Topic } from './topics';
import './learn.css';

export interface LearnProps {
  startTour?: () => void;
}

function TopicView({ topic, open, toggle }: { topic: Topic; open: boolean; toggle: () => void }) {
  return (
    <section className={open ? 'learn-topic open' : 'learn-topic'} data-topic={topic.id}>
      <button type="button" className="learn-toggle" aria-expanded={open} onClick={toggle}>
        <span className="learn-caret" aria-hidden="true">
          {open ? '▾' : '▸'}
        </span>
        <span className="learn-title">{topic.title}</span>
      </button>
      {open && (
        <div className="learn-body">
          {topic.where && <div className="learn-where">{topic.where}</div>}
          {topic.illustration && <Art kind={topic.illustration} />}
          {topic.body.map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </div>
      )}
    </section>
  );
}

export default function Learn({ startTour }: LearnProps) {
  const [openId, setOpenId] = useState<string | null>(FIRST_TOPIC);
  const toggle = (id: string) => setOpenId((cur) => (cur === id ? null : id));
  return (
    <div className="panel learn">
      <div className="learn-head">
        <div>
          <div className="learn-kicker">LEARN</div>
          <div className="learn-sub">how everything here works</div>
        </div>
        {startTour && (
          <button type="button" className="btn-primary learn-tour" onClick={startTour}>
            Take the tour
          </button>
        )}
      </div>
      <div className="learn-scroll">
        {GROUPS.map((g) => (
          <div className="learn-group" key={g.label}>
            <div className="learn-group-label">{g.label}</div>
            {g.topics.map((t) => (
              <TopicView key={t.id} topic={t} open={openId === t.id} toggle={() => toggle(t.id)} />
            ))}
          </div>
        ))}
        <div className="learn-group learn-closing">
          <TopicView topic={CLOSING} open={openId === CLOSING.id} toggle={() => toggle(CLOSING.id)} />
        </div>
      </div>
    </div>
  );
}
