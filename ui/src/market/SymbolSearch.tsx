// Placeholder: the symbol search box. Until the full search arrives it looks the typed
// text up in the instrument catalogue when Enter is pressed. The real module replaces
// this file and keeps its default export and props.
import { Search } from 'lucide-react';
import { useState } from 'react';
import { findInstrument, type Instrument } from './instruments';

export interface SymbolSearchProps {
  placeholder: string;
  onPick: (instrument: Instrument) => void;
  isWatched?: (instrument: Instrument) => boolean;
  onToggleWatch?: (instrument: Instrument) => void;
}

export default function SymbolSearch({ placeholder, onPick }: SymbolSearchProps) {
  const [text, setText] = useState('');
  return (
    <label className="search" data-no-drag>
      <Search size={14} strokeWidth={1.8} />
      <input
        value={text}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') setText('');
          if (e.key !== 'Enter') return;
          const hit = findInstrument(text.trim());
          if (hit) {
            onPick(hit);
            setText('');
          }
        }}
      />
    </label>
  );
}
