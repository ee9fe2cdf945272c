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

const el = document.getElementById('root');
if (el) {
  let root: Root | undefined;
  try {
    // One renderer per page, kept on the window so running the boot again reuses it.
    root = window.__lodeRoot ??= createRoot(el);
    const r = root;
    loadView(viewOf(location.search)).then(
      (view) => r.render(view),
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
