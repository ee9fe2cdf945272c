import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App, viewOf } from './App';

const el = document.getElementById('root');
if (el) {
  try {
    createRoot(el).render(
      <StrictMode>
        <App view={viewOf(location.search)} />
      </StrictMode>,
    );
  } catch (e) {
    console.error('boot failed', e);
    el.textContent =
      'lodestone could not start. Reopen the app; if it persists, reinstall (your settings are backed up on disk).';
  }
}
