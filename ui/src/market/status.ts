// The data and model status shown by the top bar's pills: whether charts run on live or
// simulated data, and whether the AI model answers. The history loaders set `data`, the
// model probe sets `model`.
export interface DataModelStatus {
  data: 'sim' | 'live';
  model: 'unknown' | 'on' | 'off';
}

let status: DataModelStatus = { data: 'sim', model: 'unknown' };
const listeners = new Set<(s: DataModelStatus) => void>();

export const getStatus = (): DataModelStatus => status;

function set(next: DataModelStatus): void {
  if (next.data === status.data && next.model === status.model) return;
  status = next;
  for (const l of [...listeners]) {
    try {
      l(status);
    } catch {
      // one failing subscriber does not stop the others
    }
  }
}

export const setDataStatus = (data: DataModelStatus['data']): void => set({ ...status, data });
export const setModelStatus = (model: DataModelStatus['model']): void => set({ ...status, model });

export function subscribeStatus(listener: (s: DataModelStatus) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
