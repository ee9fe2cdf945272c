// The symbol search box: a field with a list that merges the instrument catalogue with the
// backend's stock and fund search. Typing sends one backend search 220 ms after the last
// key, and only the answer for the current text is ever shown. The host decides what a
// pick does; the top bar also stars rows for the watchlist.
import { Search, Star } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { insideShell, invoke } from '../bridge/bridge';
import { searchInstruments, type Instrument } from './instruments';
import { hitInstrument, MAX_QUERY_BYTES, queryBytes, searchRows, type SymHit } from './symbolRows';
import './symsearch.css';

export const SEARCH_DELAY_MS = 220;

export interface SymbolSearchProps {
  placeholder: string;
  onPick: (instrument: Instrument) => void;
  isWatched?: (instrument: Instrument) => boolean;
  onToggleWatch?: (instrument: Instrument) => void;
}

const NONE: Instrument[] = [];

export default function SymbolSearch({ placeholder, onPick, isWatched, onToggleWatch }: SymbolSearchProps) {
  const [text, setText] = useState('');
  const [remote, setRemote] = useState<Instrument[]>(NONE);
  const [active, setActive] = useState(0);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // The text whose answer may still be shown.
  const current = useRef('');

  useEffect(() => {
    const q = text.trim();
    current.current = text;
    if (!insideShell() || q === '' || queryBytes(q) > MAX_QUERY_BYTES) {
      setRemote(NONE);
      return;
    }
    const asked = text;
    const timer = setTimeout(() => {
      invoke<SymHit[]>('search_symbols', { query: q }).then(
        (hits) => {
          if (current.current === asked) setRemote(Array.isArray(hits) ? hits.map(hitInstrument) : NONE);
        },
        () => {
          if (current.current === asked) setRemote(NONE);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const rows = useMemo(() => searchRows(searchInstruments(text), remote), [text, remote]);
  const shown = open && rows.length > 0;

  useEffect(() => {
    if (!shown) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [shown]);

  useEffect(() => {
    const row = list.current?.children[active] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [active, shown]);

  const clear = () => {
    current.current = '';
    setText('');
    setRemote(NONE);
    setOpen(false);
  };
  const pick = (i: Instrument) => {
    onPick(i);
    clear();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      clear();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp' && e.key !== 'Enter') return;
    e.preventDefault();
    if (!open) {
      setOpen(true);
      return;
    }
    if (e.key === 'ArrowDown') setActive((a) => Math.min(a + 1, Math.max(rows.length - 1, 0)));
    else if (e.key === 'ArrowUp') setActive((a) => Math.max(a - 1, 0));
    else if (rows[active]) pick(rows[active]);
  };

  const stars = !!onToggleWatch;
  return (
    <div className="search symsearch" ref={box} data-no-drag>
      <Search size={14} strokeWidth={1.8} />
      <input
        className="symsearch-input"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => {
          setText(e.target.value);
          setActive(0);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <div className="symsearch-results" ref={list} role="listbox">
          {rows.map((i, n) => {
            const on = isWatched?.(i) ?? false;
            return (
              <div
                key={i.symbol}
                role="option"
                aria-selected={n === active}
                className={`symsearch-row${n === active ? ' active' : ''}${stars ? ' has-star' : ''}`}
                onMouseEnter={() => setActive(n)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(i);
                }}
              >
                {stars && (
                  <button
                    type="button"
                    className={on ? 'symsearch-star on' : 'symsearch-star'}
                    title={on ? 'Remove from watchlist' : 'Add to watchlist'}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      onToggleWatch?.(i);
                    }}
                  >
                    <Star size={12} strokeWidth={1.8} fill={on ? 'currentColor' : 'none'} />
                  </button>
                )}
                <span className="symsearch-sym">{i.symbol}</span>
                <span className="symsearch-name">{i.name}</span>
                <span className="symsearch-grp">{i.group}</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
