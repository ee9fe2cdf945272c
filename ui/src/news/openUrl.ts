// Opens a story in the user's browser: inside the shell through the backend (whose
// failure is ignored), in a plain page in a new tab without an opener.
import { insideShell, invoke } from '../bridge/bridge';

export function openUrl(url: string): void {
  if (insideShell()) invoke('open_external', { url }).catch(() => {});
  else window.open(url, '_blank', 'noopener,noreferrer');
}
