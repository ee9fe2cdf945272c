// One workspace pane as the shell lays it out: its frame (moved, parked), its drag grip and,
// for the side panel, its resize edge; the content is the pane's own.
import { GripHorizontal } from 'lucide-react';
import type { CSSProperties, PointerEvent as ReactPointerEvent, ReactNode } from 'react';
import type { PaneId } from '../settings/store';

/** What every pane of the workspace shares: the pane being moved, whether the panes are parked. */
export interface PaneFrame {
  dragging: PaneId | null;
  parked: boolean;
  paneRef: (id: PaneId) => (el: HTMLElement | null) => void;
  onGripDown: (id: PaneId) => (e: ReactPointerEvent<HTMLElement>) => void;
}

export interface PaneProps {
  id: PaneId;
  frame: PaneFrame;
  /** The pane's own classes, after "pane". */
  className: string;
  /** The drag grip's tooltip; no grip without it. */
  grip?: string;
  onResizeDown?: (e: ReactPointerEvent<HTMLElement>) => void;
  style?: CSSProperties;
  children: ReactNode;
}

export function Pane({ id, frame, className, grip, onResizeDown, style, children }: PaneProps) {
  const Frame = id === 'side' ? 'aside' : 'section';
  return (
    <Frame
      className={`pane ${className}${frame.dragging === id ? ' moving' : ''}`}
      style={style}
      ref={frame.paneRef(id)}
      data-pane={id}
      data-parked={frame.parked || undefined}
    >
      {onResizeDown && <div className="resize-handle" title="Drag to resize" onPointerDown={onResizeDown} />}
      {grip && (
        <div className="grip" title={grip} onPointerDown={frame.onGripDown(id)}>
          <GripHorizontal size={14} strokeWidth={1.7} />
        </div>
      )}
      {children}
    </Frame>
  );
}
