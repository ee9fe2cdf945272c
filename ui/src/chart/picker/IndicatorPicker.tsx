import { createPortal } from 'react-dom';
// The "Indicators" dialog: everything that can go on a chart by category or by search,
// what is on it now, the favourites and the order-flow switches. Every change goes
// through the view's indicator list operations.
import { useState } from 'react';
import type { ScriptEditor } from '../editor/useScriptEditor';
import { CUSTOM_SOURCE } from '../editor/useScriptEditor';
import { isBuiltin, MAX_ENTRIES } from '../indicators/entries';
import type { IndicatorOps } from '../indicators/useIndicators';
import {
  CATEGORY_GROUPS,
  FLOW_SWITCH,
  loadFavorites,
  pickerItems,
  storeFavorites,
  visibleItems,
  type CategoryId,
  type FlowView,
  type PickerItem,
} from './items';
import './picker.css';

export interface FlowToggles {
  heatmap: boolean;
  absorb: boolean;
  volprofile: boolean;
  set(view: FlowView, on: boolean): void;
}

export interface PickerProps {
  ind: IndicatorOps;
  editor: ScriptEditor;
  errors: Record<string, string | null>;
  flow: FlowToggles;
  category: CategoryId;
  setCategory(c: CategoryId): void;
  search: string;
  setSearch(s: string): void;
  onClose(): void;
}

const isFlow = (k: PickerItem['kind']): k is FlowView => k === 'heatmap' || k === 'absorb' || k === 'volprofile';

export function IndicatorPicker(p: PickerProps) {
  const { ind, editor, flow } = p;
  const [favorites, setFavorites] = useState<Set<string>>(loadFavorites);
  const full = ind.entries.length >= MAX_ENTRIES;
  const items = pickerItems(editor.saved);
  const q = p.search.trim();
  const searching = q !== '';
  const shown = visibleItems(items, p.category, p.search, favorites);

  const toggleFavorite = (key: string) => {
    setFavorites((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      storeFavorites(next);
      return next;
    });
  };

  const add = (item: PickerItem) => {
    if (item.kind === 'builtin' && item.native) ind.addBuiltin(item.native, item.overlay === true);
    else if (item.source !== undefined) {
      editor.addScript(item.name, item.source);
      p.onClose();
    }
  };

  const empty = searching
    ? `Nothing matches "${q}".`
    : p.category === 'favorites'
      ? 'No favorites yet. Tap a star to pin one here.'
      : 'Nothing here yet.';

  // Over the whole window: the side panes hold stacking contexts of their own.
  return createPortal(
    <div className="ip-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="ip" role="dialog" aria-modal="true" aria-label="Indicators">
        <div className="ip-head">
          <span className="ip-title">Indicators</span>
          <span className="ip-count">
            {ind.entries.length}/{MAX_ENTRIES}
          </span>
          <div className="ip-search">
            <input
              type="text"
              placeholder="Search"
              aria-label="Search indicators"
              value={p.search}
              onChange={(e) => p.setSearch(e.target.value)}
              autoFocus
            />
            {p.search !== '' && (
              <button type="button" className="ip-clear" aria-label="Clear search" onClick={() => p.setSearch('')}>
                ×
              </button>
            )}
          </div>
          <button type="button" className="ip-x" aria-label="Close" onClick={p.onClose}>
            ×
          </button>
        </div>
        <div className="ip-body">
          <nav className="ip-cats">
            {CATEGORY_GROUPS.map((g) => (
              <div key={g.group} className="ip-group">
                <div className="ip-group-name">{g.group}</div>
                {g.items.map((c) => (
                  <button
                    type="button"
                    key={c.id}
                    className={!searching && p.category === c.id ? 'ip-cat on' : 'ip-cat'}
                    onClick={() => {
                      p.setCategory(c.id);
                      p.setSearch('');
                    }}
                  >
                    {c.label}
                    {c.id === 'active' && ind.entries.length > 0 && (
                      <span className="ip-cat-n">{ind.entries.length}</span>
                    )}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div className="ip-list">
            {!searching && p.category === 'active' ? (
              ind.entries.length === 0 ? (
                <div className="ip-empty">Nothing on the chart yet. Pick a category to add one.</div>
              ) : (
                ind.entries.map((e) => {
                  const builtin = isBuiltin(e);
                  const err = p.errors[e.id];
                  return (
                    <div
                      key={e.id}
                      className={editor.editing?.id === e.id ? 'ip-row on' : 'ip-row'}
                      data-entry={e.name}
                    >
                      <button
                        type="button"
                        className="ip-eye"
                        title={e.visible ? 'Hide' : 'Show'}
                        aria-label={e.visible ? 'Hide' : 'Show'}
                        onClick={() => ind.toggleVisible(e.id)}
                      >
                        {e.visible ? '◉' : '○'}
                      </button>
                      <button
                        type="button"
                        className="ip-name"
                        title={builtin ? 'Built-in (not editable)' : 'Edit script'}
                        onClick={() => {
                          if (builtin) return;
                          editor.open(e.id);
                          p.onClose();
                        }}
                      >
                        {e.name}
                      </button>
                      {builtin && <span className="ip-tag">built-in</span>}
                      {err && (
                        <span className="ip-bang" title={err}>
                          !
                        </span>
                      )}
                      <span className="ip-fill" />
                      <button
                        type="button"
                        className="ip-rm"
                        title="Remove"
                        aria-label="Remove"
                        onClick={() => ind.remove(e.id)}
                      >
                        ✕
                      </button>
                    </div>
                  );
                })
              )
            ) : (
              <>
                <div className="ip-row ip-hdr">
                  <span className="ip-star-sp" />
                  <span className="ip-hname">Name</span>
                  <span className="ip-htype">Type</span>
                </div>
                {shown.length === 0 && <div className="ip-empty">{empty}</div>}
                {shown.map((item) => {
                  const fav = favorites.has(item.key);
                  return (
                    <div key={item.key} className="ip-row" data-item={item.key}>
                      <button
                        type="button"
                        className={fav ? 'ip-star on' : 'ip-star'}
                        title={fav ? 'Remove from favorites' : 'Add to favorites'}
                        aria-label="Favorite"
                        aria-pressed={fav}
                        onClick={() => toggleFavorite(item.key)}
                      >
                        {fav ? '★' : '☆'}
                      </button>
                      <div className="ip-text">
                        <div className="ip-iname">{item.name}</div>
                        <div className="ip-desc">{item.description}</div>
                      </div>
                      {isFlow(item.kind) ? (
                        <button
                          type="button"
                          role="switch"
                          aria-checked={flow[item.kind]}
                          aria-label={FLOW_SWITCH[item.kind]}
                          className={flow[item.kind] ? 'ip-switch on' : 'ip-switch'}
                          onClick={() => flow.set(item.kind as FlowView, !flow[item.kind as FlowView])}
                        >
                          <span className="ip-knob" />
                        </button>
                      ) : (
                        <>
                          <span className="ip-type">{item.type}</span>
                          <button
                            type="button"
                            className="ip-add"
                            title="Add to chart"
                            aria-label="Add to chart"
                            disabled={full}
                            onClick={() => add(item)}
                          >
                            +
                          </button>
                          {item.kind === 'saved' && item.savedId && (
                            <button
                              type="button"
                              className="ip-del"
                              title="Delete saved"
                              aria-label="Delete saved indicator"
                              onClick={() => editor.deleteSaved(item.savedId!)}
                            >
                              ×
                            </button>
                          )}
                        </>
                      )}
                    </div>
                  );
                })}
                {(searching || p.category === 'scripts' || p.category === 'saved') && (
                  <button
                    type="button"
                    className="ip-blank"
                    disabled={full}
                    onClick={() => {
                      editor.addScript('Custom', CUSTOM_SOURCE);
                      p.onClose();
                    }}
                  >
                    + New blank script
                  </button>
                )}
              </>
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
