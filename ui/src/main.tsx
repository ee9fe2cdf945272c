// The entry module of every window: moves old storage keys, hooks the log forwarder,
// then renders the view its query parameter asks for.
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-700.css';
import './app/index.css';
import './app/frame.css';
import { createRoot, type Root } from 'react-dom/client';
import { loadView, viewOf } from './app/App';
import { installLogHooks } from './app/logForward';
import { migrateOldPrefix } from './app/migrate';

declare global {
  interface Window {
    __lodeRoot?: Root;
  }
}

const BOOT_FAILED =
  'lodestone could not start. Reopen the app; if it persists, reinstall (your settings are backed up on disk).';

function showBootFailure(el: HTMLElement, root: Root | undefined): void {
  const block = (
    <div style={{ padding: 24, color: '#e8eaed', font: '14px system-ui' }} data-boot-failed>
      {BOOT_FAILED}
    </div>
  );
  try {
    if (!root) throw new Error('no renderer');
    root.render(block);
  } catch {
    el.textContent = BOOT_FAILED;
    Object.assign(el.style, { padding: '24px', color: '#e8eaed', font: '14px system-ui' });
  }
}

migrateOldPrefix();
installLogHooks();

// The interface font arrives as files of its own. Drawn first in a fallback face, every text
// reflows when it lands, and on a busy machine that can move a button between the press and
// the release of a click, which then goes nowhere. The first view waits for it (never long:
// a font that does not come leaves the fallback).
const FONT_WAIT_MS = 3000;
function fontsLoaded(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts?.load) return Promise.resolve();
  const loads = ['400', '500', '600', '700'].map((w) => fonts.load(`${w} 13px Inter`));
  const late = new Promise<void>((r) => setTimeout(r, FONT_WAIT_MS));
  return Promise.race([Promise.all(loads).then(() => undefined), late]).catch(() => undefined);
}

const el = document.getElementById('root');
if (el) {
  let root: Root | undefined;
  try {
    // One renderer per page, kept on the window so running the boot again reuses it.
    root = window.__lodeRoot ??= createRoot(el);
    const r = root;
    Promise.all([loadView(viewOf(location.search)), fontsLoaded()]).then(
      ([view]) => r.render(view),
      (e) => {
        console.error('boot failed', e);
        showBootFailure(el, r);
      },
    );
  } catch (e) {
    console.error('boot failed', e);
    showBootFailure(el, root);
  }
}
