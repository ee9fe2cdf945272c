// The top bar's Layouts menu: save the workspace under a name, load or delete a saved one.
// A load writes the saved keys back and reloads the interface.
import { useEffect, useRef, useState } from 'react';
import { readText, removeKey, writeText } from '../../kit/persist';
import { LAYOUT_CAP, atCap, deleteLayout, listLayouts, loadLayout, saveLayout, type LayoutStorage } from './layouts';
import './layouts.css';

export interface LayoutsMenuProps {
  /** Runs after a load has written its keys; the page reload by default. */
  reload?: () => void;
}

const storage: LayoutStorage = { read: readText, write: writeText, remove: removeKey };

export default function LayoutsMenu({ reload = () => window.location.reload() }: LayoutsMenuProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [, redraw] = useState(0);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);

  // Read afresh on every draw: another window may have saved meanwhile.
  const list = open ? listLayouts(storage) : [];
  const full = open && atCap(storage);
  const save = () => {
    if (saveLayout(storage, name)) {
      setName('');
      redraw((n) => n + 1);
    }
  };
  return (
    <div className="lay-menu" ref={ref}>
      <button
        type="button"
        className={open ? 'tb-text-btn topbtn active' : 'tb-text-btn topbtn'}
        title="Saved layouts"
        onClick={() => setOpen((o) => !o)}
      >
        Layouts
      </button>
      {open && (
        <div className="lay-pop">
          <div className="lay-save">
            <input
              type="text"
              aria-label="New layout name"
              placeholder="Save current as…"
              spellCheck={false}
              value={name}
              disabled={full}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') save();
              }}
            />
            <button type="button" disabled={full || name.trim() === ''} onClick={save}>
              Save
            </button>
          </div>
          <div className="lay-meta">
            {list.length}/{LAYOUT_CAP}
          </div>
          <div className="lay-list">
            {list.length === 0 ? (
              <div className="lay-empty">No saved layouts yet.</div>
            ) : (
              list.map((l) => (
                <div className="lay-row" key={l.id}>
                  <button
                    type="button"
                    className="lay-load"
                    title="Load this layout"
                    onClick={() => {
                      if (loadLayout(storage, l.id)) reload();
                    }}
                  >
                    {l.name}
                  </button>
                  <button
                    type="button"
                    className="lay-del"
                    title="Delete"
                    onClick={() => {
                      deleteLayout(storage, l.id);
                      redraw((n) => n + 1);
                    }}
                  >
                    ×
                  </button>
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
