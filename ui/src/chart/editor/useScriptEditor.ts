// A chart view's code editor: which script it edits, the dock (height, tab, saving) and
// the detached editor window with its events.
import { useEffect, useRef, useState } from 'react';
import { emit, insideShell, listen, openWindow, windowLabel } from '../../bridge/bridge';
import { isBuiltin, MAX_ENTRIES, type IndicatorEntry } from '../indicators/entries';
import type { IndicatorOps } from '../indicators/useIndicators';
import type { ScriptState } from '../scripts/useScripts';
import { EDITOR_LABEL, sameOwner, type OwnedPayload, type Owner, type SourcePayload } from './events';
import {
  clampDock,
  deleteSaved,
  DOCK_KEY,
  followSaved,
  loadDockHeight,
  loadSaved,
  saveScript,
  updateSaved,
  type SavedScript,
} from './saved';
import { writeText } from '../../kit/persist';

export const CUSTOM_SOURCE = "plot(ema(close, 20), { color: '#26a69a' });\n";
export const SAVED_FLASH_MS = 1200;

let views = 0;

export interface ScriptEditor {
  editing: IndicatorEntry | null;
  error: string | null;
  tab: 'code' | 'backtest';
  setTab(t: 'code' | 'backtest'): void;
  detached: boolean;
  canDetach: boolean;
  height: number;
  setHeight(h: number): void;
  justSaved: boolean;
  saved: SavedScript[];
  open(id: string): void;
  close(): void;
  /** The toolbar's code button. */
  toolbar: { active: boolean; disabled: boolean; title: string; click(): void };
  save(): void;
  deleteSaved(id: string): void;
  detach(): void;
  reattach(): void;
  addScript(name: string, source: string): void;
}

export function useScriptEditor(ind: IndicatorOps, scripts: ScriptState): ScriptEditor {
  const [editingId, setEditingId] = useState<string | null>(null);
  const [tab, setTab] = useState<'code' | 'backtest'>('code');
  const [detached, setDetached] = useState(false);
  const [height, setHeightState] = useState(loadDockHeight);
  const [saved, setSaved] = useState<SavedScript[]>(loadSaved);
  const [justSaved, setJustSaved] = useState(false);
  const [owner] = useState<Owner>(() => ({ label: windowLabel(), view: `view${++views}` }));
  const editing = ind.entries.find((e) => e.id === editingId && !isBuiltin(e)) ?? null;
  const error = editing ? (scripts.errors[editing.id] ?? null) : null;

  const live = useRef({ editing, ind, detached });
  live.current = { editing, ind, detached };

  // Removing the edited entry ends editing.
  useEffect(() => {
    if (editingId && !editing) setEditingId(null);
  }, [editingId, editing]);

  // Other views and windows save too: follow the stored list.
  useEffect(() => followSaved(() => setSaved(loadSaved())), []);

  const flash = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(flash.current), []);
  const save = () => {
    const e = live.current.editing;
    if (!e) return;
    setSaved(updateSaved((l) => saveScript(l, e.name, e.source)));
    setJustSaved(true);
    clearTimeout(flash.current);
    flash.current = setTimeout(() => setJustSaved(false), SAVED_FLASH_MS);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  // Events of the detached window; only those naming this view as their owner count.
  useEffect(() => {
    if (!insideShell()) return;
    const offs = [
      listen('editor:ready', () => {
        const { editing: e, detached: d } = live.current;
        if (d && e) void emit('editor:init', { id: e.id, name: e.name, source: e.source, owner });
      }),
      listen<SourcePayload>('editor:source', ({ payload }) => {
        if (!payload || !sameOwner(payload.owner, owner) || typeof payload.source !== 'string') return;
        live.current.ind.setSource(payload.id, payload.source);
      }),
      listen<OwnedPayload>('editor:closing', ({ payload }) => {
        if (sameOwner(payload?.owner, owner)) setDetached(false);
      }),
      listen<OwnedPayload>('editor:save', ({ payload }) => {
        if (sameOwner(payload?.owner, owner)) saveRef.current();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [owner]);

  // While detached: the window follows the edited entry, and closes when editing ends.
  const editingKey = editing?.id ?? null;
  useEffect(() => {
    if (!detached) return;
    const e = live.current.editing;
    if (e) void emit('editor:init', { id: e.id, name: e.name, source: e.source, owner });
    else {
      void emit('editor:close', { owner });
      setDetached(false);
    }
  }, [detached, editingKey, owner]);

  useEffect(() => {
    if (!detached || !editingKey) return;
    void emit('editor:error', { id: editingKey, error, owner });
  }, [detached, editingKey, error, scripts.version, owner]);

  const setHeight = (h: number) => {
    const v = clampDock(h);
    setHeightState(v);
    writeText(DOCK_KEY, String(v));
  };

  const open = (id: string) => {
    setEditingId(id);
    setTab('code');
  };
  const close = () => setEditingId(null);
  const addScript = (name: string, source: string) => {
    const id = ind.addScript(name, source);
    if (id) open(id);
  };

  const scriptsOnChart = ind.entries.filter((e) => !isBuiltin(e));
  const newest = scriptsOnChart[scriptsOnChart.length - 1];
  const toolbar = {
    active: !!editing,
    disabled: !editing && !newest && ind.entries.length >= MAX_ENTRIES,
    title: editing ? 'Close the code editor' : newest ? `Edit ${newest.name}` : 'Write an indicator',
    click: () => {
      if (editing) close();
      else if (newest) open(newest.id);
      else addScript('Custom', CUSTOM_SOURCE);
    },
  };

  return {
    editing,
    error,
    tab,
    setTab,
    detached,
    canDetach: insideShell(),
    height,
    setHeight,
    justSaved,
    saved,
    open,
    close,
    toolbar,
    save,
    deleteSaved: (id) => setSaved(updateSaved((l) => deleteSaved(l, id))),
    detach: () => {
      const e = live.current.editing;
      if (!e) return;
      openWindow({
        label: EDITOR_LABEL,
        query: 'view=editor',
        title: `Editor · ${e.name}`,
        width: 560,
        height: 440,
      }).then(
        () => setDetached(true),
        (err: unknown) => console.error('detach editor failed', err),
      );
    },
    reattach: () => {
      void emit('editor:close', { owner });
      setDetached(false);
    },
    addScript,
  };
}
