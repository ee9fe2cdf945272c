// One poll per command and symbol, whatever the number of views asking: eight charts of one
// instrument share one timer and one request per round, and every one of them gets each
// answer. The poll runs while anyone is joined and stops with the last one gone.

type Listener = (answer: unknown) => void;

interface Poll {
  listeners: Set<Listener>;
  timer: ReturnType<typeof setInterval>;
  inFlight: boolean;
}

const polls = new Map<string, Poll>();

export interface PollHandle {
  /** A round now, for everyone joined (unless one is already on its way). */
  now(): void;
  leave(): void;
}

/**
 * Joins the poll `key`: `ask` runs once at the start and then every `periodMs`; each answer
 * reaches every listener, a failed round reaches nobody.
 */
export function joinPoll(key: string, ask: () => Promise<unknown>, periodMs: number, listener: Listener): PollHandle {
  let poll = polls.get(key);
  const round = () => {
    const p = polls.get(key);
    if (!p || p.inFlight) return;
    p.inFlight = true;
    ask().then(
      (answer) => {
        p.inFlight = false;
        for (const l of [...p.listeners]) {
          try {
            l(answer);
          } catch (e) {
            console.error(e);
          }
        }
      },
      () => {
        p.inFlight = false;
      },
    );
  };
  if (!poll) {
    poll = { listeners: new Set(), timer: setInterval(round, periodMs), inFlight: false };
    polls.set(key, poll);
    poll.listeners.add(listener);
    round();
  } else {
    poll.listeners.add(listener);
    // A late joiner does not wait a whole period for its first answer.
    round();
  }
  const mine = poll;
  let left = false;
  return {
    now: () => {
      if (!left) round();
    },
    leave: () => {
      if (left) return;
      left = true;
      mine.listeners.delete(listener);
      if (mine.listeners.size === 0 && polls.get(key) === mine) {
        clearInterval(mine.timer);
        polls.delete(key);
      }
    },
  };
}
