// The Notes side panel: dated free-text notes, newest first, one edited at a time. Note
// texts are shown as text only.
import { useEffect, useRef, useState } from 'react';
import { useBindJson } from '../../kit/persist';
import { newNote, noteDate, NOTES_KEY, readNotes, type DatedNote } from './notes';
import './notes.css';

const saveKey = (e: React.KeyboardEvent) => e.key === 'Enter' && (e.ctrlKey || e.metaKey);

export default function Notes() {
  const [notes, setNotes] = useState<DatedNote[]>(() => readNotes(Date.now()));
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<string | null>(null);
  useBindJson(NOTES_KEY, notes);

  const add = () => {
    if (draft.trim() === '') return;
    setNotes((list) => [newNote(draft, Date.now()), ...list]);
    setDraft('');
  };
  const save = (id: string, text: string) => {
    if (text.trim() === '') return;
    const now = Date.now();
    setNotes((list) => list.map((n) => (n.id === id ? { ...n, text: text.trim(), edited: now } : n)));
    setEditing(null);
  };

  return (
    <div className="panel notes">
      <div className="panel-head">Notes</div>
      <div className="panel-body notes-body">
        <div className="notes-new">
          <textarea
            className="notes-input"
            aria-label="New note"
            placeholder="New note… (Ctrl+Enter to add)"
            spellCheck={false}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (saveKey(e)) {
                e.preventDefault();
                add();
              }
            }}
          />
          <button type="button" className="notes-add" disabled={draft.trim() === ''} onClick={add}>
            Add note
          </button>
        </div>
        <div className="notes-list">
          {notes.length === 0 ? (
            <div className="notes-empty">No notes yet. Jot levels, ideas, reminders. Each one is dated.</div>
          ) : (
            notes.map((n) => (
              <div className="note-card" key={n.id}>
                <div className="note-head">
                  <span className="note-date">{noteDate(n)}</span>
                  {editing !== n.id && (
                    <>
                      <button
                        type="button"
                        className="note-edit"
                        title="Edit note"
                        aria-label="Edit note"
                        onClick={() => setEditing(n.id)}
                      >
                        ✎
                      </button>
                      <button
                        type="button"
                        className="note-del"
                        title="Delete note"
                        aria-label="Delete note"
                        onClick={() => {
                          setNotes((list) => list.filter((x) => x.id !== n.id));
                          if (editing === n.id) setEditing(null);
                        }}
                      >
                        ×
                      </button>
                    </>
                  )}
                </div>
                {editing === n.id ? (
                  <EditBox text={n.text} onSave={(t) => save(n.id, t)} onCancel={() => setEditing(null)} />
                ) : (
                  <div className="note-text">{n.text}</div>
                )}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}

function EditBox({ text, onSave, onCancel }: { text: string; onSave: (t: string) => void; onCancel: () => void }) {
  const [value, setValue] = useState(text);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="note-edit-box">
      <textarea
        ref={ref}
        className="notes-input"
        aria-label="Edit note"
        spellCheck={false}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (saveKey(e)) {
            e.preventDefault();
            onSave(value);
          } else if (e.key === 'Escape') {
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <div className="note-edit-foot">
        <button type="button" className="note-cancel" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="notes-add" disabled={value.trim() === ''} onClick={() => onSave(value)}>
          Save
        </button>
      </div>
    </div>
  );
}
