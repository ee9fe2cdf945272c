// Why the view's history fell back, and what it does next: the failure's own text, then
// when it tries again (counting down) with a button to try at once. Over the drawn bars it
// sits in the header under the symbol; with no bars it takes the place of the loading text.
import { useEffect, useState } from 'react';
import { retryText, type HistoryRetry } from './historyRetry';

function useSecondTicks(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [on]);
  return now;
}

/** "Trying again in 12 s" and a Retry button while the view waits; "Trying again now…" while it loads. */
export function RetryLine(p: { retry: HistoryRetry; onRetry: () => void }) {
  const now = useSecondTicks(p.retry.kind === 'waiting');
  return (
    // Not a live region: a count read aloud every second would drown everything else.
    <div className="cv-retry" data-history-retry>
      <span className="cv-retry-when">{retryText(p.retry, now)}</span>
      {p.retry.kind === 'waiting' && (
        <button type="button" className="cv-retry-btn" onClick={p.onRetry}>
          Retry
        </button>
      )}
    </div>
  );
}

interface NoticeProps {
  notice: string;
  retry: HistoryRetry | undefined;
  onRetry: () => void;
}

/** The notice over drawn bars, as lines of the chart header. */
export function HeaderNotice(p: NoticeProps) {
  return (
    <>
      <div className="cv-fallback" role="status" title={p.notice} data-history-fallback>
        {p.notice}
      </div>
      {p.retry && <RetryLine retry={p.retry} onRetry={p.onRetry} />}
    </>
  );
}

/** The notice in place of the loading text, when the view holds no bars. */
export function EmptyNotice(p: NoticeProps) {
  return (
    <div className="cv-loading cv-loading-failed">
      <div className="cv-loading-box">
        <div role="status" data-history-fallback>
          {p.notice}
        </div>
        {p.retry && <RetryLine retry={p.retry} onRetry={p.onRetry} />}
      </div>
    </div>
  );
}
