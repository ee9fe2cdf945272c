// Error boundaries. Every page, side tab and chart cell sits in a panel boundary, so a
// render error replaces only that panel with a short text; the root boundary catches
// whatever is left, so the window never goes blank.
import { Component, type ErrorInfo, type ReactNode } from 'react';

export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string')
    return (e as { message: string }).message;
  return String(e);
}

interface State {
  error: unknown;
  failed: boolean;
}

export class PanelBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    console.error('panel crashed:', error);
  }

  render() {
    if (this.state.failed)
      return (
        <div className="panel-crash" role="alert">
          This panel crashed: {errorMessage(this.state.error)}. The rest of the app is unaffected.
        </div>
      );
    return this.props.children;
  }
}

export class RootBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    console.error('window crashed:', error);
  }

  render() {
    if (this.state.failed)
      return (
        <div className="root-crash" role="alert">
          <div className="root-crash-title">lodestone hit an error in this window</div>
          <div className="root-crash-text">{errorMessage(this.state.error)}</div>
          <button type="button" className="btn-primary" onClick={() => location.reload()}>
            Reload window
          </button>
        </div>
      );
    return this.props.children;
  }
}
