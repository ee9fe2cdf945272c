// The detached editor window (`view=editor`): a copy of one entry's source that sends
// every change back to the chart view that owns the entry.
import { useEffect, useRef, useState } from 'react';
import { appWindow, emit, listen } from '../../bridge/bridge';
import { PLACEHOLDER } from './CodeEditor';
import { EditorFooter } from './EditorDock';
import { sameOwner, type ErrorPayload, type InitPayload, type OwnedPayload, type Owner } from './events';
import './editor.css';

export default function DetachedEditor() {
  const [title, setTitle] = useState('Editor');
  const [source, setSource] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [id, setId] = useState<string | null>(null);
  const owner = useRef<Owner | null>(null);
  const idRef = useRef<string | null>(null);

  useEffect(() => {
    const offs = [
      listen<InitPayload>('editor:init', ({ payload }) => {
        if (!payload || typeof payload.id !== 'string') return;
        owner.current = payload.owner ?? null;
        idRef.current = payload.id;
        setId(payload.id);
        setTitle(typeof payload.name === 'string' ? payload.name : 'Editor');
        setSource(typeof payload.source === 'string' ? payload.source : '');
        setError(null);
      }),
      listen<ErrorPayload>('editor:error', ({ payload }) => {
        if (!payload || payload.id !== idRef.current || !sameOwner(payload.owner, owner.current)) return;
        setError(payload.error ?? null);
      }),
      listen<OwnedPayload>('editor:close', ({ payload }) => {
        if (owner.current && !sameOwner(payload?.owner, owner.current)) return;
        void appWindow.destroy().catch(() => undefined);
      }),
      listen('lodestone://close-requested', () => {
        void emit('editor:closing', { owner: owner.current }).finally(() => appWindow.destroy().catch(() => undefined));
      }),
    ];
    void emit('editor:ready', {});
    return () => offs.forEach((off) => off());
  }, []);

  return (
    <div className="ded" data-view="editor" data-detached-editor>
      <div className="ded-head">
        <span className="ded-title">{title}</span>
        <span className="ded-note">changes apply live on the chart</span>
        <button
          type="button"
          className="ed-btn ed-save"
          onClick={() => void emit('editor:save', { owner: owner.current })}
        >
          Save
        </button>
      </div>
      <textarea
        className="ded-text"
        spellCheck={false}
        aria-label={`${title} indicator source`}
        placeholder={PLACEHOLDER}
        value={source}
        onChange={(e) => {
          setSource(e.target.value);
          if (id) void emit('editor:source', { id, source: e.target.value, owner: owner.current });
        }}
      />
      <EditorFooter error={error} name={title} />
    </div>
  );
}
