// The dock editor under the chart (or, while detached, the bar that brings it back).
import { ExternalLink } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import type { IndicatorOps } from '../indicators/useIndicators';
import { CodeEditor } from './CodeEditor';
import type { ScriptEditor } from './useScriptEditor';
import './editor.css';

export const HELP_LINE = 'close · ema · rsi · atr · vwap · plot · plotshape · hline · pane("separate")';

export function EditorFooter(props: { error: string | null; name: string }) {
  return (
    <div className="ed-foot">
      {props.error ? <span className="ed-err">{props.error}</span> : <span>Editing {props.name}</span>}
      <span className="ed-help">{HELP_LINE}</span>
    </div>
  );
}

export function EditorDock(props: { editor: ScriptEditor; ind: IndicatorOps; backtest?: ReactNode }) {
  const { editor, ind } = props;
  const e = editor.editing;
  const drag = useRef<{ y: number; h: number } | null>(null);
  if (!e) return null;
  if (editor.detached) {
    return (
      <div className="ed-detached" data-editor-detached>
        <span>Editor is open in a separate window</span>
        <button type="button" className="ed-btn" onClick={editor.reattach}>
          Re-attach
        </button>
      </div>
    );
  }
  const onDown = (ev: React.PointerEvent) => {
    drag.current = { y: ev.clientY, h: editor.height };
    const body = document.body.style;
    const prev = { cursor: body.cursor, select: body.userSelect };
    body.cursor = 'row-resize';
    body.userSelect = 'none';
    const move = (m: PointerEvent) => {
      if (drag.current) editor.setHeight(drag.current.h + (drag.current.y - m.clientY));
    };
    const up = () => {
      drag.current = null;
      body.cursor = prev.cursor;
      body.userSelect = prev.select;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div className="ed-dock" style={{ height: editor.height }} data-editor-dock>
      <div className="ed-resize" title="Drag to resize" onPointerDown={onDown} />
      <div className="ed-head">
        <input
          className="ed-name"
          title="Indicator name"
          value={e.name}
          onChange={(v) => ind.rename(e.id, v.target.value)}
        />
        <button
          type="button"
          className={editor.tab === 'code' ? 'ed-tab on' : 'ed-tab'}
          onClick={() => editor.setTab('code')}
        >
          Code
        </button>
        <button
          type="button"
          className={editor.tab === 'backtest' ? 'ed-tab on' : 'ed-tab'}
          onClick={() => editor.setTab('backtest')}
        >
          Backtest
        </button>
        <span className="ed-spacer" />
        <button type="button" className="ed-btn ed-save" onClick={editor.save}>
          {editor.justSaved ? 'Saved ✓' : 'Save'}
        </button>
        {editor.canDetach && (
          <button type="button" className="ed-btn" title="Pop out to a separate window" onClick={editor.detach}>
            <ExternalLink size={13} strokeWidth={1.8} aria-hidden />
          </button>
        )}
        <button type="button" className="ed-btn" title="Close editor" onClick={editor.close}>
          ×
        </button>
      </div>
      <div className="ed-body">
        {editor.tab === 'code' ? (
          <>
            <CodeEditor
              value={e.source}
              label={`${e.name} indicator source`}
              onChange={(v) => ind.setSource(e.id, v)}
            />
            <EditorFooter error={editor.error} name={e.name} />
          </>
        ) : (
          <div className="ed-backtest" data-backtest-tab>
            {props.backtest}
          </div>
        )}
      </div>
    </div>
  );
}
