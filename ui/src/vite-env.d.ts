// "placeholder:<Name>": the stand-in module of a registered panel not built yet, made at
// build time from its entry in app/panels.ts.
declare module 'placeholder:*' {
  import type { ComponentType } from 'react';
  // Stands in for any panel, whatever its props.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const View: ComponentType<any>;
  export default View;
}
