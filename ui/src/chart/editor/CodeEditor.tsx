// The highlighting code editor: a transparent text area over a layer of highlighted
// pieces, with line numbers; the three scroll together.
import { useMemo, useRef } from 'react';
import { highlight } from './highlight';

export const PLACEHOLDER = "plot(ema(close, 20), { color: '#26a69a' });";

export function CodeEditor(props: { value: string; onChange(v: string): void; label: string }) {
  const layer = useRef<HTMLPreElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const pieces = useMemo(() => highlight(props.value), [props.value]);
  const lines = Math.max(1, props.value.split('\n').length);
  return (
    <div className="ce">
      <div className="ce-gutter" ref={gutter} aria-hidden>
        {Array.from({ length: lines }, (_, i) => (
          <div key={i}>{i + 1}</div>
        ))}
      </div>
      <div className="ce-main">
        <pre className="ce-layer" ref={layer} aria-hidden>
          {pieces.map((p, i) =>
            p.kind ? (
              <span key={i} className={`t-${p.kind}`}>
                {p.text}
              </span>
            ) : (
              p.text
            ),
          )}
          {'\n'}
        </pre>
        <textarea
          className="ce-input"
          value={props.value}
          spellCheck={false}
          placeholder={PLACEHOLDER}
          aria-label={props.label}
          onChange={(e) => props.onChange(e.target.value)}
          onScroll={(e) => {
            const t = e.currentTarget;
            if (layer.current) {
              layer.current.scrollTop = t.scrollTop;
              layer.current.scrollLeft = t.scrollLeft;
            }
            if (gutter.current) gutter.current.scrollTop = t.scrollTop;
          }}
        />
      </div>
    </div>
  );
}
