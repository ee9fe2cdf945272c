// The events between a chart view and the detached editor window. Every event names its
// owner (the chart window's label and the view's id): entry ids repeat across views of
// one stored list, so a view acts only on the events of its own editor.
export const EDITOR_LABEL = 'indicator-editor';

export interface Owner {
  label: string;
  view: string;
}

export interface InitPayload {
  id: string;
  name: string;
  source: string;
  owner: Owner;
}
export interface SourcePayload {
  id: string;
  source: string;
  owner: Owner | null;
}
export interface ErrorPayload {
  id: string;
  error: string | null;
  owner: Owner;
}
export interface OwnedPayload {
  owner: Owner | null;
}

export const sameOwner = (a: Owner | null | undefined, b: Owner | null | undefined): boolean =>
  !!a && !!b && a.label === b.label && a.view === b.view;
