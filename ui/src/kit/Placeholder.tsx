// The empty state a hosted panel shows until its own module is written.
import type { ComponentType, ReactNode } from 'react';

export function Placeholder({
  icon: Icon,
  title,
  note,
  children,
}: {
  icon?: ComponentType<{ size?: number; strokeWidth?: number }>;
  title: string;
  note?: string;
  children?: ReactNode;
}) {
  return (
    <div className="ph" data-placeholder={title}>
      {Icon && (
        <div className="ph-icon">
          <Icon size={22} strokeWidth={1.5} />
        </div>
      )}
      <div className="ph-title">{title}</div>
      <div className="ph-note">{note ?? `${title} is not built yet.`}</div>
      {children}
    </div>
  );
}

/** A side-panel body: the panel head and its content. */
export function PanelFrame({ head, children }: { head: string; children?: ReactNode }) {
  return (
    <div className="panel">
      <div className="panel-head">{head}</div>
      <div className="panel-body">{children}</div>
    </div>
  );
}
