// The answer to a link that could not be opened (nothing set to open links, say), shown
// where the link was, with a way to put it away.
import './openProblem.css';

export function OpenProblem({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div className="open-problem" role="alert">
      <span className="open-problem-text">{text}</span>
      <button type="button" className="open-problem-close" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
