// "placeholder:<Name>": the stand-in module of a registered panel not built yet, made at
// build time from its entry in app/panels.ts.
declare module 'placeholder:*' {
  import type { ComponentType } from 'react';
  const View: ComponentType<any>;
  export default View;
}
