// What a registered module shows until it is built: the shared Placeholder with the
// registry's icon, title and note, in the frame the real module will draw. Each
// "placeholder:<Name>" module (see vite.config.ts) is one call of placeholderPanel.
import type { ComponentType } from 'react';
import { Modal } from '../kit/Modal';
import { PanelFrame, Placeholder } from '../kit/Placeholder';
import { PANELS, type PanelName, type StandIn } from './panels';

type AnyProps = Record<string, unknown>;

export function placeholderPanel(name: PanelName): ComponentType<AnyProps> {
  const stand = PANELS[name].placeholder as StandIn<AnyProps> | 'nothing' | undefined;
  const View = (props: AnyProps) => {
    if (!stand || stand === 'nothing') return null;
    const title = typeof stand.title === 'function' ? stand.title(props) : stand.title;
    const body = <Placeholder icon={stand.icon} title={title} note={stand.note} />;
    if (stand.panel !== undefined) return <PanelFrame head={stand.panel}>{body}</PanelFrame>;
    if (stand.modal !== undefined)
      return (
        <Modal title={stand.modal} onClose={props.onClose as () => void}>
          {body}
        </Modal>
      );
    if (stand.window)
      return (
        <div className="detached" data-view={stand.window.view}>
          <div className="detached-bar">{stand.window.bar}</div>
          {body}
        </div>
      );
    return body;
  };
  View.displayName = name;
  return View;
}
